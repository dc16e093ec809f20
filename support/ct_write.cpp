// ct_encode and ct_write_file: producing a CT archive (for ksct and the
// tests; the task only reads archives).  The data areas follow the index
// in table order; each table's data offset points at its header area, also
// when the area and the records are empty, so that every table reads back
// as a table with data.
#include "support/support.h"

#include "platform/base/base.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace {

void append16(std::string& out, uint16_t v) {
    uint8_t b[2];
    ct_put16(b, v);
    out.append(reinterpret_cast<const char*>(b), 2);
}

void append32(std::string& out, uint32_t v) {
    uint8_t b[4];
    ct_put32(b, v);
    out.append(reinterpret_cast<const char*>(b), 4);
}

// Checks the sizes of one table against the layout; its data length into *data.
int check_table(const ct_table_out& t, bool is_narrow, uint64_t* data) {
    uint64_t records = static_cast<uint64_t>(t.record_size) * t.record_count;
    if ((t.header_length && !t.header) || (records && !t.records)) return CTW_ARG;
    if (is_narrow && (t.header_length > UINT16_MAX || t.record_size > UINT16_MAX || t.record_count > UINT16_MAX))
        return CTW_TOOBIG;
    *data = t.header_length + records;
    return CTW_OK;
}

}  // namespace

int ct_encode(const ct_table_out* tables, uint32_t count, uint16_t version, std::string& out) {
    out.clear();
    if (count && !tables) return CTW_ARG;
    if (version < CT_VERSION_NARROW || version > CT_VERSION_MAX) return CTW_VERSION;
    bool is_narrow = version == CT_VERSION_NARROW;
    if (is_narrow && count > UINT16_MAX) return CTW_TOOBIG;
    uint64_t header = is_narrow ? CT_HEADER_NARROW : CT_HEADER_WIDE;
    uint64_t entry = is_narrow ? CT_ENTRY_NARROW : CT_ENTRY_WIDE;

    // First pass: sizes and offsets, all of which must fit 32 bits.
    uint64_t offset = header + entry * count;
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t data = 0;
        int rc = check_table(tables[i], is_narrow, &data);
        if (rc != CTW_OK) return rc;
        if (offset > UINT32_MAX) return CTW_TOOBIG;
        offset += data;
    }
    if (offset > UINT32_MAX) return CTW_TOOBIG;
    out.reserve(offset);

    append16(out, CT_MAGIC);
    append16(out, version);
    if (is_narrow) append16(out, static_cast<uint16_t>(count));
    else append32(out, count);

    uint32_t data_offset = static_cast<uint32_t>(header + entry * count);
    for (uint32_t i = 0; i < count; ++i) {
        const ct_table_out& t = tables[i];
        append16(out, t.type);
        out.append(t.name, CT_NAME_SIZE);
        append32(out, data_offset);
        if (is_narrow) {
            append16(out, static_cast<uint16_t>(t.header_length));
            append16(out, static_cast<uint16_t>(t.record_size));
            append16(out, static_cast<uint16_t>(t.record_count));
        } else {
            append32(out, t.header_length);
            append32(out, t.record_size);
            append32(out, t.record_count);
        }
        data_offset += t.header_length + t.record_size * t.record_count;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const ct_table_out& t = tables[i];
        if (t.header_length) out.append(reinterpret_cast<const char*>(t.header), t.header_length);
        size_t records = static_cast<size_t>(t.record_size) * t.record_count;
        if (records) out.append(reinterpret_cast<const char*>(t.records), records);
    }
    return CTW_OK;
}

int ct_write_file(const char* host_path, std::string_view bytes) {
    if (!host_path) return CTW_ARG;
    int fd = sys_open(host_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return CTW_OPEN;
    int rc = sys_write_full(fd, bytes.data(), bytes.size()) == 0 ? CTW_OK : CTW_WRITE;
    if (sys_close(fd) != 0 && rc == CTW_OK) rc = CTW_WRITE;
    return rc;
}

const char* ct_write_text(int code) {
    static const char* const texts[] = {
        "success",
        "a size does not fit the archive's layout",
        "unsupported version",
        "bad argument",
        "cannot create the file",
        "writing the file failed",
    };
    if (code < 0 || code >= static_cast<int>(sizeof texts / sizeof texts[0])) return "unknown result";
    return texts[code];
}
