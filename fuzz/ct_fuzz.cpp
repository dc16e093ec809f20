// Fuzz target: the CT reader on arbitrary archives.  The input is the
// whole archive, stored as <domain>/ct/global.ct of a scratch application
// directory; every table is selected and read with buffers of several
// sizes and record ranges on the edges, command records are decoded, and
// the global table look-up runs over it.
#include "fuzz/fuzz_util.h"

#include "support/support.h"
#include "task/task.h"

#include <cstring>
#include <vector>

namespace {

constexpr uint32_t TABLES_READ = 64;      // tables tried per archive
constexpr size_t HEADER_ROOM = 4096;      // header area buffer
constexpr uint32_t RECORDS_READ = 256;    // records read at once at most

void read_table(ct_handle& h, uint32_t index) {
    int rc = ct_select(&h, index);
    if (rc != CT_OK) {
        FUZZ_CHECK(rc == CT_ESEEK || rc == CT_ESHORT || rc == CT_EINDEX);
        return;
    }
    static uint8_t header[HEADER_ROOM];
    rc = ct_read_header(&h, header, sizeof header);
    FUZZ_CHECK(rc == CT_OK || rc == CT_EARG || rc == CT_ESEEK || rc == CT_ESHORT || rc == CT_EINDEX);
    if (rc == CT_OK && h.entry.header_length == CT_CMD_SIZE) {
        ct_cmd_record rec;
        ct_cmd_decode(header, &rec);
        FUZZ_CHECK(std::memchr(rec.source, 0, sizeof rec.source) != nullptr);
        FUZZ_CHECK(std::memchr(rec.destination, 0, sizeof rec.destination) != nullptr);
    }
    // A buffer one byte too small must be refused, never overrun.
    if (h.entry.header_length > 1 && h.entry.header_length <= HEADER_ROOM) {
        std::vector<uint8_t> small(h.entry.header_length - 1);
        FUZZ_CHECK(ct_read_header(&h, small.data(), small.size()) != CT_OK);
    }

    const ct_index_entry e = h.entry;
    if (e.data_offset != 0 && e.record_size > 0 && e.record_size <= 1024 && e.record_count > 0) {
        uint32_t count = e.record_count < RECORDS_READ ? e.record_count : RECORDS_READ;
        std::vector<uint8_t> records(static_cast<size_t>(count) * e.record_size);
        rc = ct_read_records(&h, records.data(), records.size(), 0, count);
        if (rc == CT_OK && e.record_size == CT_LINE_SIZE) {
            std::vector<tag_ref> tags(count);
            ct_tags_decode(records.data(), static_cast<int>(count), tags.data());
        }
        // The last record and one past it.
        (void)ct_read_record(&h, records.data(), e.record_size, e.record_count - 1);
        FUZZ_CHECK(ct_read_record(&h, records.data(), e.record_size, e.record_count) == CT_ERANGE);
    }
    // Ranges whose end wraps 32 bits, and a buffer that is too small.
    uint8_t few[16];
    FUZZ_CHECK(ct_read_records(&h, few, sizeof few, UINT32_MAX, 2) != CT_OK);
    (void)ct_read_records(&h, few, sizeof few, 1, UINT32_MAX);
    (void)ct_read_records(&h, few, sizeof few, 0, 0);
    if (e.record_size > sizeof few && e.record_count > 0)
        FUZZ_CHECK(ct_read_record(&h, few, sizeof few, 0) != CT_OK);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string app = [] {
        std::string a = fz::scratch_dir() + "/app";
        fz::make_dirs(a + "/dom/ct");
        return a;
    }();
    fz::write_file(app + "/dom/ct/global.ct", data, size);

    ct_handle h{};
    int rc = ct_open(&h, app.c_str(), "dom/ct/global.ct");
    if (rc == CT_OK) {
        FUZZ_CHECK(h.state != nullptr);
        uint32_t n = h.table_count < TABLES_READ ? h.table_count : TABLES_READ;
        for (uint32_t i = 0; i < n; ++i) read_table(h, i);
        // An index past the count, and the last one a 32-bit count allows.
        FUZZ_CHECK(ct_select(&h, h.table_count) == CT_EINDEX);
        if (h.table_count > 0) read_table(h, h.table_count - 1);
        FUZZ_CHECK(ct_close(&h) == CT_OK);
        FUZZ_CHECK(h.state == nullptr);
    } else {
        FUZZ_CHECK(h.state == nullptr);
        FUZZ_CHECK(rc == CT_ESHORT || rc == CT_EMAGIC || rc == CT_EVERSION);
    }

    tag_ref refs[3] = {NO_TAG, NO_TAG, NO_TAG};
    const uint32_t ids[3] = {SPOOL_REQUEST_ID, SPOOL_REPLY_ID, SPOOL_REQUEST_ID};
    int found = ct_domain_tags(refs, 3, ids, app.c_str(), "DOM");
    FUZZ_CHECK(found >= -1 && found <= 3);
    return 0;
}
