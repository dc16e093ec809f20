// ct_select, ct_read_header, ct_read_records, ct_read_record: choosing a
// table through the index and reading its header area and records.  Every
// offset is computed in 64 bits, so no size in the file can wrap it, and
// nothing is read into a buffer that the caller did not size for it.
#include "support/support.h"

#include <cstring>

namespace {

bool narrow(const ct_handle* h) { return h->version == CT_VERSION_NARROW; }

// Decodes one index entry; narrow 16-bit sizes are zero-extended.
ct_index_entry decode_entry(const uint8_t* b, bool is_narrow) {
    ct_index_entry e{};
    e.type = ct_get16(b);
    std::memcpy(e.name, b + 2, CT_NAME_SIZE);
    e.data_offset = ct_get32(b + 12);
    if (is_narrow) {
        e.header_length = ct_get16(b + 16);
        e.record_size = ct_get16(b + 18);
        e.record_count = ct_get16(b + 20);
    } else {
        e.header_length = ct_get32(b + 16);
        e.record_size = ct_get32(b + 20);
        e.record_count = ct_get32(b + 24);
    }
    return e;
}

// Common checks of the reads: an open handle with a table that has data.
int check_selected(const ct_handle* h) {
    if (!h) return CT_EARG;
    if (!h->state) return CT_ENOTOPEN;
    if (h->state->entry_position == 0 || h->entry.data_offset == 0) return CT_EINDEX;
    return CT_OK;
}

}  // namespace

int ct_select(ct_handle* h, uint32_t index) {
    if (!h) return CT_EARG;
    if (!h->state) return CT_ENOTOPEN;
    if (index >= h->table_count) return CT_EINDEX;
    if (h->version < CT_VERSION_NARROW || h->version > CT_VERSION_MAX) return CT_EVERSION;
    bool is_narrow = narrow(h);
    uint64_t header = is_narrow ? CT_HEADER_NARROW : CT_HEADER_WIDE;
    uint64_t size = is_narrow ? CT_ENTRY_NARROW : CT_ENTRY_WIDE;
    uint64_t position = header + index * size;
    if (position > UINT32_MAX) return CT_ESEEK;  // the entry position is 32-bit
    h->state->entry_position = static_cast<uint32_t>(position);
    if (ct_stream_seek(h->state, position) != CT_OK) return CT_ESEEK;
    uint8_t b[CT_ENTRY_WIDE];
    if (ct_stream_read(h->state, b, size) != size) return CT_ESHORT;
    h->entry = decode_entry(b, is_narrow);
    return CT_OK;
}

int ct_read_header(ct_handle* h, void* buf, size_t size) {
    int rc = check_selected(h);
    if (rc != CT_OK) return rc;
    uint32_t length = h->entry.header_length;
    if (length == 0) return CT_OK;
    if (!buf || length > size) return CT_EARG;
    if (ct_stream_seek(h->state, h->entry.data_offset) != CT_OK) return CT_ESEEK;
    return ct_stream_read(h->state, buf, length) == length ? CT_OK : CT_ESHORT;
}

int ct_read_records(ct_handle* h, void* buf, size_t size, uint32_t first, uint32_t count) {
    int rc = check_selected(h);
    if (rc != CT_OK) return rc;
    const ct_index_entry& e = h->entry;
    // The last record asked for must lie below the record count.  Counted
    // in 64 bits so that first + count cannot wrap past the check; count 0
    // from record 0 is refused as the 32-bit form of the rule refuses it.
    uint64_t end = static_cast<uint64_t>(first) + count;
    if (end == 0 || end - 1 >= e.record_count) return CT_ERANGE;
    if (e.record_size == 0 || count == 0) return CT_OK;
    uint64_t bytes = static_cast<uint64_t>(count) * e.record_size;
    if (!buf || bytes > size) return CT_EARG;
    uint64_t position = static_cast<uint64_t>(e.data_offset) + e.header_length +
                        static_cast<uint64_t>(first) * e.record_size;
    if (ct_stream_seek(h->state, position) != CT_OK) return CT_ESEEK;
    return ct_stream_read(h->state, buf, bytes) == bytes ? CT_OK : CT_ESHORT;
}

int ct_read_record(ct_handle* h, void* buf, size_t size, uint32_t index) {
    return ct_read_records(h, buf, size, index, 1);
}
