// ksct dump: an archive read through the task's own CT reader and shown
// as text: the file header, every index entry, and the records, decoded
// as command tables, global tables, or else as hexadecimal bytes.  Tag
// references are shown with their names when the tag file knows them.
#include "tools/ksct/ksct.h"

#include "platform/base/base.h"
#include "support/support.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Pairs a tag reference with the name kernel_tag_at gave for it; print_ref searches a vector of
// these from the front for each reference it prints.
struct named_tag {
    tag_ref ref;
    char name[KS_NAME_SIZE];
};

// The tag file's names, when KSRTDB names one; empty otherwise.
std::vector<named_tag> load_names() {
    // A negative count from kernel_tag_count runs the loop zero times, so the dump still works and
    // prints every reference without a name.
    std::vector<named_tag> names;
    int n = kernel_tag_count();
    for (int i = 0; i < n; ++i) {
        named_tag t{};
        int16_t type = 0;
        // An entry whose lookup fails is skipped rather than ending the list, so one bad index
        // loses only its own name.
        if (kernel_tag_at(i, t.name, sizeof t.name, &t.ref, &type) == 0) names.push_back(t);
    }
    return names;
}

// "type:index name", "type:index", or "-" for no tag.
void print_ref(const std::vector<named_tag>& names, tag_ref ref) {
    if (!tag_present(ref)) {
        std::fputs("-", stdout);
        return;
    }
    std::printf("%u:%u", ref.type, ref.index);
    // The first entry whose reference matches supplies the name; with no match only "type:index"
    // is printed.
    for (const named_tag& t : names) {
        if (tag_equal(t.ref, ref)) {
            std::printf(" (%s)", t.name);
            return;
        }
    }
}

void print_hex(const char* label, const uint8_t* b, size_t n) {
    std::printf("  %s:", label);
    // Sixteen bytes go on each line; bytes 16, 32 and so on start a new indented line instead of
    // taking a space, so 20 bytes print as one line of 16 and one of 4.
    for (size_t i = 0; i < n; ++i) std::printf("%s%02x", i % 16 == 0 && i ? "\n   " : " ", b[i]);
    std::fputc('\n', stdout);
}

// A NUL-terminated text inside a fixed field, shown in double quotes.
void print_field(const uint8_t* field, size_t size) {
    // The precision comes from ks_field_len over the field's size, so printf prints no more than
    // that length even when the field has no NUL.
    std::printf("\"%.*s\"", static_cast<int>(ks_field_len(reinterpret_cast<const char*>(field), size)),
                reinterpret_cast<const char*>(field));
}

// Prints one template and its tag list; absent slots are skipped, so a template using two tags
// shows two references and no placeholders.
void print_format(const std::vector<named_tag>& names, const char* label, const uint8_t* rec,
                  size_t text_off, size_t tags_off) {
    std::printf("  %s ", label);
    print_field(rec + text_off, CMD_TEMPLATE_SIZE);
    std::fputs(" tags", stdout);
    for (int i = 0; i < CMD_FORMAT_TAGS; ++i) {
        tag_ref t = ct_get_tag_ref(rec + tags_off + i * CT_TAG_REF_SIZE);
        if (!tag_present(t)) continue;
        std::fputc(' ', stdout);
        print_ref(names, t);
    }
    std::fputc('\n', stdout);
}

void print_command(const std::vector<named_tag>& names, const uint8_t* rec) {
    // The 16-bit code is read as signed, so a stored 0xFFFF shows as -1, which ksct_code_name
    // rejects, and "?" is printed.
    int code = static_cast<int16_t>(ct_get16(rec + CMD_OFF_CODE));
    const char* name = ksct_code_name(code);
    std::printf("  command %s (%d)\n", name ? name : "?", code);
    // The four single-tag fields of the command record, printed one per line in this order.
    const struct { const char* label; size_t off; } refs[] = {
        {"trigger", CMD_OFF_TRIGGER}, {"position", CMD_OFF_POSITION},
        {"completion", CMD_OFF_COMPLETION}, {"status", CMD_OFF_STATUS},
    };
    for (const auto& r : refs) {
        std::printf("  %s ", r.label);
        print_ref(names, ct_get_tag_ref(rec + r.off));
        std::fputc('\n', stdout);
    }
    print_format(names, "source", rec, CMD_OFF_SOURCE, CMD_OFF_SOURCE_TAGS);
    print_format(names, "destination", rec, CMD_OFF_DEST, CMD_OFF_DEST_TAGS);
}

// Shows the selected table; false when a read fails (reported).  Sizes
// larger than the whole file are refused before anything is allocated.
bool dump_table(ct_handle& h, const std::vector<named_tag>& names, size_t file_size) {
    const ct_index_entry& e = h.entry;
    // A zero data offset marks a table with nothing stored, which counts as success.
    if (e.data_offset == 0) return true;  // no data to show
    // The check comes before the vectors are built, so a damaged index cannot ask for an
    // allocation larger than the file; record_count is not bounded because only one record buffer
    // is allocated.
    if (e.header_length > file_size || e.record_size > file_size) {
        std::printf("  sizes larger than the file (%zu bytes)\n", file_size);
        return false;
    }
    std::vector<uint8_t> header(e.header_length);
    int rc = ct_read_header(&h, header.data(), header.size());
    if (rc != CT_OK) {
        std::printf("  header: %s (%d)\n", ct_result_text(rc), rc);
        return false;
    }
    // A command table is recognised only by its shape, a 150-byte header with 4-byte records; any
    // table with these sizes is decoded as a command whatever its type.
    bool command = e.header_length == CMD_RECORD_SIZE && e.record_size == CMD_LINE_SIZE;
    if (command) print_command(names, header.data());
    else if (e.header_length) print_hex("header", header.data(), header.size());

    // With zero-byte records the loop is skipped whatever record_count says.
    if (e.record_size == 0) return true;  // records of no bytes show nothing
    std::vector<uint8_t> rec(e.record_size);
    // One buffer is reused for every record, and the first failed read ends the dump of this table
    // and of the whole file.
    for (uint32_t r = 0; r < e.record_count; ++r) {
        rc = ct_read_record(&h, rec.data(), rec.size(), r);
        if (rc != CT_OK) {
            std::printf("  record %u: %s (%d)\n", r, ct_result_text(rc), rc);
            return false;
        }
        if (e.record_size == CT_TAG_REF_SIZE) {
            std::printf("  %s %u: ", command ? "line" : "record", r);
            print_ref(names, ct_get_tag_ref(rec.data()));
            std::fputc('\n', stdout);
        } else if (e.record_size == CT_GLOBAL_RECORD && e.header_length == 0) {
            std::printf("  id %u: ", ct_get32(rec.data()));
            print_ref(names, ct_get_tag_ref(rec.data() + 4));
            std::fputc('\n', stdout);
        } else {
            // 32 bytes hold "record " plus the ten digits of the largest uint32_t and the NUL.
            char label[32];
            std::snprintf(label, sizeof label, "record %u", r);
            print_hex(label, rec.data(), rec.size());
        }
    }
    return true;
}

}  // namespace

// The whole file is read first only to learn its size for dump_table's bounds check; ct_open then
// opens the same path separately.
int ksct_dump(const char* path) {
    std::string whole;
    if (ksct_read_file(path, whole) != 0) {
        std::fprintf(stderr, "ksct: %s: %s\n", path, std::strerror(errno));
        return KSCT_FAIL;
    }
    ct_handle h{};
    int rc = ct_open(&h, nullptr, path);
    if (rc != CT_OK) {
        std::fprintf(stderr, "ksct: %s: %s (%d)\n", path, ct_result_text(rc), rc);
        return KSCT_FAIL;
    }
    std::vector<named_tag> names = load_names();
    std::printf("%s: version 0x%04x (%s layout), %u tables\n", path, h.version,
                h.version == CT_VERSION_NARROW ? "narrow" : "wide", h.table_count);
    bool good = true;
    // The loop ends at the first table that fails to select or dump, and that failure decides the
    // exit code.
    for (uint32_t i = 0; i < h.table_count && good; ++i) {
        rc = ct_select(&h, i);
        if (rc != CT_OK) {
            std::printf("table %u: %s (%d)\n", i, ct_result_text(rc), rc);
            good = false;
            break;
        }
        const ct_index_entry& e = h.entry;
        std::printf("table %u: type %u, name \"%.*s\", offset %u, header %u, record size %u, records %u\n", i,
                    e.type, static_cast<int>(ks_field_len(e.name, CT_NAME_SIZE)), e.name, e.data_offset,
                    e.header_length, e.record_size, e.record_count);
        good = dump_table(h, names, whole.size());
    }
    (void)ct_close(&h);
    return good ? KSCT_OK : KSCT_FAIL;
}
