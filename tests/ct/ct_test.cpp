// The CT archive reader against small archives in a temporary directory:
// both layouts, the checks of the file header, index and ranges, and the
// global table lookup.
#include "platform/base/base.h"
#include "support/support.h"
#include "tests/testlib/testlib.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> bytes(std::initializer_list<int> v) {
    std::vector<uint8_t> out;
    for (int b : v) out.push_back(static_cast<uint8_t>(b));
    return out;
}

// The name is copied without a terminator, and the rest of it stays zero from t{}. The table
// points into the vectors, so they must outlive it. A record_size of zero gives no records.
ct_table_out table(uint16_t type, const char* name, const std::vector<uint8_t>& header,
                   const std::vector<uint8_t>& records, uint32_t record_size) {
    ct_table_out t{};
    t.type = type;
    std::memcpy(t.name, name, std::min(std::strlen(name), CT_NAME_SIZE));
    t.header = header.data();
    t.header_length = static_cast<uint32_t>(header.size());
    t.records = records.data();
    t.record_size = record_size;
    t.record_count = record_size ? static_cast<uint32_t>(records.size() / record_size) : 0;
    return t;
}

// Two tables: a 150-byte header area with three 4-byte records, and a
// table without header area holding two 8-byte records.
struct sample {
    std::vector<uint8_t> header1, records1, records2;
    ct_table_out tables[2];
    sample() {
        // Each byte is i*7 cut to 8 bits, for example byte 40 is 24. This gives a pattern that a
        // misplaced read would not match.
        for (int i = 0; i < 150; ++i) header1.push_back(static_cast<uint8_t>(i * 7));
        // These are three 4-byte records. Read as two little-endian 16-bit halves, record 0 is tag
        // {1,2}, and record 2, all 0xFF, reads as NO_TAG.
        records1 = bytes({1, 0, 2, 0, 3, 0, 4, 0, 0xFF, 0xFF, 0xFF, 0xFF});
        // These are two 8-byte records. Each holds a little-endian 32-bit identifier (30, 31)
        // followed by a tag (3,9) or (3,10).
        records2 = bytes({30, 0, 0, 0, 3, 0, 9, 0, 31, 0, 0, 0, 3, 0, 10, 0});
        tables[0] = table(7, "COPY", header1, records1, 4);
        tables[1] = table(1, "GLOBALTABL", {}, records2, 8);
    }
    std::string encode(uint16_t version) {
        std::string out;
        // This uses EXPECT rather than ASSERT because the helper returns a value.
        EXPECT_EQ(ct_encode(tables, 2, version, out), CTW_OK);
        return out;
    }
};

// Fields are little-endian. These helpers patch encoded bytes in place to build damaged archives.
void put16(std::string& s, size_t at, uint16_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>(v >> 8);
}

void put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Position of a field of index entry i in a file of the given layout.
size_t entry_at(bool narrow, uint32_t i) {
    // A file header comes first, followed by fixed-size index entries. Their sizes depend on the
    // layout.
    return narrow ? CT_HEADER_NARROW + i * CT_ENTRY_NARROW : CT_HEADER_WIDE + i * CT_ENTRY_WIDE;
}

class CtFile : public ::testing::Test {
protected:
    kstest::TempDir dir;
    ct_handle h{};
    std::string path = dir / "a.ct";

    // A test that leaves its handle open still gets it closed here, and the close must succeed.
    void TearDown() override {
        if (h.state) {
            EXPECT_EQ(ct_close(&h), CT_OK);
        }
    }
    int open_bytes(const std::string& data) {
        kstest::write_file(path, data);
        return ct_open(&h, dir.path().c_str(), "a.ct");
    }
};

TEST_F(CtFile, BothLayoutsReadBackWhatWasWritten) {
    sample s;
    for (uint16_t version : {0x0200, 0x0201, 0x0255, 0x0300}) {
        SCOPED_TRACE(version);
        // Of these versions, only 0x0200 uses the narrow layout.
        bool narrow = version == 0x0200;
        std::string data = s.encode(version);
        size_t data_size = 150 + 12 + 16;
        // A narrow file has a 6-byte header and 22 bytes per entry: 6+44+178 = 228. A wide file
        // has 8 and 28: 8+56+178 = 242.
        EXPECT_EQ(data.size(), narrow ? 6 + 2 * 22 + data_size : 8 + 2 * 28 + data_size);
        ASSERT_EQ(open_bytes(data), CT_OK);
        EXPECT_EQ(h.magic, CT_MAGIC);
        EXPECT_EQ(h.version, version);
        EXPECT_EQ(h.table_count, 2u);
        EXPECT_EQ(h.entry.data_offset, 0u);  // nothing selected yet

        ASSERT_EQ(ct_select(&h, 0), CT_OK);
        EXPECT_EQ(h.entry.type, 7);
        EXPECT_EQ(std::string(h.entry.name, 4), "COPY");
        EXPECT_EQ(h.entry.header_length, 150u);
        EXPECT_EQ(h.entry.record_size, 4u);
        EXPECT_EQ(h.entry.record_count, 3u);
        uint8_t header[150];
        ASSERT_EQ(ct_read_header(&h, header, sizeof header), CT_OK);
        EXPECT_EQ(0, std::memcmp(header, s.header1.data(), 150));
        uint8_t records[12];
        ASSERT_EQ(ct_read_records(&h, records, sizeof records, 0, 3), CT_OK);
        EXPECT_EQ(0, std::memcmp(records, s.records1.data(), 12));
        uint8_t one[4];
        ASSERT_EQ(ct_read_record(&h, one, sizeof one, 2), CT_OK);
        // The all-0xFF record reads as NO_TAG.
        EXPECT_TRUE(tag_equal(ct_get_tag_ref(one), NO_TAG));

        // Tables are found through the index, not by their order in the file.
        ASSERT_EQ(ct_select(&h, 1), CT_OK);
        EXPECT_EQ(std::string(h.entry.name, CT_NAME_SIZE), "GLOBALTABL");
        EXPECT_EQ(h.entry.header_length, 0u);
        uint8_t rec[8];
        ASSERT_EQ(ct_read_record(&h, rec, sizeof rec, 1), CT_OK);
        // ct_get32 reads the first four bytes little-endian, giving record 1's identifier 31.
        EXPECT_EQ(ct_get32(rec), 31u);
        EXPECT_TRUE(tag_equal(ct_get_tag_ref(rec + 4), (tag_ref{3, 10})));
        ASSERT_EQ(ct_select(&h, 0), CT_OK);
        ASSERT_EQ(ct_read_record(&h, one, sizeof one, 0), CT_OK);
        EXPECT_TRUE(tag_equal(ct_get_tag_ref(one), (tag_ref{1, 2})));
        ASSERT_EQ(ct_close(&h), CT_OK);
        EXPECT_EQ(h.state, nullptr);
    }
}

TEST_F(CtFile, NarrowFieldsAreWidenedZeroExtended) {
    // A narrow entry with sizes above 0x7FFF must not read as negative.
    std::string data = sample().encode(0x0200);
    // Offset 20 of a narrow entry is the record count. 0xFFFE must come back as 65534.
    put16(data, entry_at(true, 1) + 20, 0xFFFE);
    ASSERT_EQ(open_bytes(data), CT_OK);
    ASSERT_EQ(ct_select(&h, 1), CT_OK);
    EXPECT_EQ(h.entry.record_count, 0xFFFEu);
}

TEST_F(CtFile, FileHeaderIsChecked) {
    std::string wide = sample().encode(0x0300);
    std::string narrow = sample().encode(0x0200);
    // The three short-header cases are all shorter than their layout's header: 3, 5 of 6 and 7 of
    // 8 bytes. The magic takes the first two bytes and the version the next two.
    struct { const char* what; std::string data; int want; } cases[] = {
        {"empty file", "", CT_ESHORT},
        {"three bytes", wide.substr(0, 3), CT_ESHORT},
        {"narrow header cut", narrow.substr(0, 5), CT_ESHORT},
        {"wide header cut", wide.substr(0, 7), CT_ESHORT},
        {"bad magic", "TC" + wide.substr(2), CT_EMAGIC},
        {"version 0x01FF", wide, CT_EVERSION},
        {"version 0x0301", wide, CT_EVERSION},
    };
    // The version cases are patched after the array has copied the data.
    put16(cases[5].data, 2, 0x01FF);
    put16(cases[6].data, 2, 0x0301);
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(open_bytes(c.data), c.want);
        // Every failed open must leave the handle closed.
        EXPECT_EQ(h.state, nullptr);
    }
    EXPECT_EQ(ct_open(&h, dir.path().c_str(), "missing.ct"), CT_EOPEN);
    EXPECT_EQ(ct_open(nullptr, nullptr, "a.ct"), CT_EARG);
    EXPECT_EQ(ct_open(&h, nullptr, nullptr), CT_EARG);
}

TEST_F(CtFile, AbsolutePathIgnoresTheBase) {
    kstest::write_file(path, sample().encode(0x0300));
    // An absolute name is opened as it is, and the base is not used.
    ASSERT_EQ(ct_open(&h, "/nonexistent", path.c_str()), CT_OK);
    EXPECT_EQ(h.table_count, 2u);
}

TEST_F(CtFile, PathsAreSystemPathsBelowTheBase) {
    // As the task names its archive: a Windows application directory and
    // a relative path in another letter case than on disk.
    std::filesystem::create_directories(dir / "App/plant/ct");
    kstest::write_file(dir / "App/plant/ct/ksfm.ct", sample().encode(0x0300));
    // KSDRIVES maps drive letter D to the temporary directory. The name differs in letter case
    // from the files on disk and is still found, while the stored path keeps the form it was
    // given.
    setenv("KSDRIVES", ("D=" + dir.path()).c_str(), 1);
    EXPECT_EQ(ct_open(&h, "D:\\app", "PLANT/ct/KSFM.CT"), CT_OK);
    EXPECT_STREQ(h.state ? h.state->path : "", "D:\\app\\PLANT\\ct\\KSFM.CT");
    unsetenv("KSDRIVES");
    // A full path longer than its 127 characters is not cut and opened.
    ct_handle other{};
    // 130+5 characters is longer than the limit, so the open fails instead of using a cut name.
    EXPECT_EQ(ct_open(&other, dir.path().c_str(), (std::string(130, 'x') + "/a.ct").c_str()), CT_EOPEN);
}

TEST_F(CtFile, SelectAndReadsNeedAnOpenHandleAndASelectedTable) {
    uint8_t buf[256];
    // A zeroed handle counts as not open, and a null handle is an argument error.
    EXPECT_EQ(ct_select(&h, 0), CT_ENOTOPEN);
    EXPECT_EQ(ct_read_header(&h, buf, sizeof buf), CT_ENOTOPEN);
    EXPECT_EQ(ct_read_records(&h, buf, sizeof buf, 0, 1), CT_ENOTOPEN);
    EXPECT_EQ(ct_close(&h), CT_ENOTOPEN);
    EXPECT_EQ(ct_select(nullptr, 0), CT_EARG);
    EXPECT_EQ(ct_read_header(nullptr, buf, sizeof buf), CT_EARG);
    EXPECT_EQ(ct_close(nullptr), CT_EARG);

    ASSERT_EQ(open_bytes(sample().encode(0x0201)), CT_OK);
    // An open handle with no table selected refuses reads. Index 2 equals table_count and is out
    // of range.
    EXPECT_EQ(ct_read_header(&h, buf, sizeof buf), CT_EINDEX);
    EXPECT_EQ(ct_read_records(&h, buf, sizeof buf, 0, 1), CT_EINDEX);
    EXPECT_EQ(ct_select(&h, 2), CT_EINDEX);
    EXPECT_EQ(ct_select(&h, 0xFFFFFFFF), CT_EINDEX);
}

TEST_F(CtFile, IndexPastTheEndOfTheFileIsAShortRead) {
    std::string data = sample().encode(0x0300);
    // Bytes 4 to 7 of a wide file hold the table count. Open still succeeds, and the entry for
    // table 999 lies past the end of the file.
    put32(data, 4, 1000);  // the file holds two entries and their data
    ASSERT_EQ(open_bytes(data), CT_OK);
    EXPECT_EQ(ct_select(&h, 999), CT_ESHORT);
}

TEST_F(CtFile, TableWithoutDataRefusesReads) {
    for (bool narrow : {true, false}) {
        std::string data = sample().encode(narrow ? 0x0200 : 0x0300);
        // Offset 12 holds the data offset in both layouts. Zero marks a table without data.
        put32(data, entry_at(narrow, 0) + 12, 0);
        ASSERT_EQ(open_bytes(data), CT_OK);
        ASSERT_EQ(ct_select(&h, 0), CT_OK);
        uint8_t buf[150];
        EXPECT_EQ(ct_read_header(&h, buf, sizeof buf), CT_EINDEX);
        EXPECT_EQ(ct_read_records(&h, buf, sizeof buf, 0, 1), CT_EINDEX);
        ASSERT_EQ(ct_close(&h), CT_OK);
    }
}

TEST_F(CtFile, RecordRanges) {
    ASSERT_EQ(open_bytes(sample().encode(0x0300)), CT_OK);
    ASSERT_EQ(ct_select(&h, 0), CT_OK);
    uint8_t buf[64];
    struct { uint32_t first, count; int want; } cases[] = {
        {0, 3, CT_OK},           {2, 1, CT_OK},          {0, 4, CT_ERANGE},
        {3, 1, CT_ERANGE},       {1, 3, CT_ERANGE},      {0, 0, CT_ERANGE},
        {1, 0, CT_OK},           {0xFFFFFFFF, 2, CT_ERANGE},  // would wrap to record 0
        {2, 0xFFFFFFFF, CT_ERANGE},
    };
    for (auto& c : cases)
        EXPECT_EQ(ct_read_records(&h, buf, sizeof buf, c.first, c.count), c.want) << c.first << "+" << c.count;
    // A buffer too small for what is asked is refused, not overrun.
    EXPECT_EQ(ct_read_records(&h, buf, 8, 0, 3), CT_EARG);
    EXPECT_EQ(ct_read_header(&h, buf, 149), CT_EARG);
    EXPECT_EQ(ct_read_records(&h, nullptr, 64, 0, 1), CT_EARG);
}

TEST_F(CtFile, EmptyHeaderAreaAndZeroRecordSizeReadNothing) {
    std::vector<uint8_t> none;
    ct_table_out t = table(0, "E", none, none, 0);
    // With a record size of zero, five records take no bytes, yet the table still gets a data
    // offset.
    t.record_count = 5;  // five records of no bytes
    std::string data;
    ASSERT_EQ(ct_encode(&t, 1, 0x0300, data), CTW_OK);
    ASSERT_EQ(open_bytes(data), CT_OK);
    ASSERT_EQ(ct_select(&h, 0), CT_OK);
    EXPECT_NE(h.entry.data_offset, 0u);
    uint8_t buf[4] = {9, 9, 9, 9};
    EXPECT_EQ(ct_read_header(&h, buf, sizeof buf), CT_OK);
    EXPECT_EQ(ct_read_records(&h, buf, sizeof buf, 0, 5), CT_OK);
    EXPECT_EQ(ct_read_header(&h, nullptr, 0), CT_OK);
    // Reads of zero bytes copy nothing, so the buffer keeps its 9s. Asking for six of five records
    // is still a range error.
    EXPECT_EQ(buf[0], 9);
    EXPECT_EQ(ct_read_records(&h, buf, sizeof buf, 0, 6), CT_ERANGE);
}

TEST_F(CtFile, TruncatedDataIsAShortRead) {
    std::string data = sample().encode(0x0200);
    // Table 1's records are last in the file; table 0's header area comes first.
    ASSERT_EQ(open_bytes(data.substr(0, data.size() - 1)), CT_OK);
    ASSERT_EQ(ct_select(&h, 1), CT_OK);
    uint8_t buf[150];
    EXPECT_EQ(ct_read_record(&h, buf, sizeof buf, 0), CT_OK);
    EXPECT_EQ(ct_read_record(&h, buf, sizeof buf, 1), CT_ESHORT);
    ASSERT_EQ(ct_close(&h), CT_OK);
    // This keeps the narrow header, both entries and only 100 of table 0's 150 header bytes.
    ASSERT_EQ(open_bytes(data.substr(0, 6 + 2 * 22 + 100)), CT_OK);
    ASSERT_EQ(ct_select(&h, 0), CT_OK);
    EXPECT_EQ(ct_read_header(&h, buf, sizeof buf), CT_ESHORT);
}

// Opens the archive and reads every table whole: the first failure's code.
int walk(const char* base, const char* rel) {
    ct_handle h{};
    int rc = ct_open(&h, base, rel);
    if (rc != CT_OK) return rc;
    std::vector<uint8_t> buf(256);
    for (uint32_t i = 0; i < h.table_count && rc == CT_OK; ++i) {
        rc = ct_select(&h, i);
        if (rc == CT_OK && h.entry.data_offset) rc = ct_read_header(&h, buf.data(), buf.size());
        if (rc == CT_OK && h.entry.data_offset && h.entry.record_count)
            rc = ct_read_records(&h, buf.data(), buf.size(), 0, h.entry.record_count);
    }
    int closed = ct_close(&h);
    return rc != CT_OK ? rc : closed;
}

TEST_F(CtFile, FailedReadsAndCorruptBytesGiveDefinedResults) {
    std::string good = sample().encode(0x0200);
    kstest::write_file(path, good);
    // The Nth host read fails, for N = 1, 2, ... until none fires.  A read
    // that the stream makes on its own while seeking is made again by it
    // and goes unnoticed; a failed read of the data gives a short read.
    int shorts = 0;
    // Each pass moves the failing read one call later. The loop ends on the first pass that makes
    // fewer reads than n.
    for (int n = 1;; ++n) {
        sys_fault_arm("read", n, EIO);
        int rc = walk(dir.path().c_str(), "a.ct");
        bool fired = sys_fault_fired();
        sys_fault_clear();
        if (!fired) {
            EXPECT_EQ(rc, CT_OK);
            break;
        }
        EXPECT_TRUE(rc == CT_ESHORT || rc == CT_OK) << "read " << n << ": " << rc;
        shorts += rc == CT_ESHORT;
    }
    // At least one failed read must reach the caller as a short read.
    EXPECT_GT(shorts, 0);
    sys_fault_arm("open", 1, EACCES);
    EXPECT_EQ(walk(dir.path().c_str(), "a.ct"), CT_EOPEN);
    sys_fault_clear();

    // Every byte of the file and index changed in turn: a defined code
    // (the sanitizers watch for reads outside the buffers).
    size_t checked = 6 + 2 * 22;
    for (size_t i = 0; i < checked; ++i) {
        std::string bad = good;
        // XOR with 0xA5 always changes the byte.
        bad[i] = static_cast<char>(bad[i] ^ 0xA5);
        kstest::write_file(path, bad);
        int rc = walk(dir.path().c_str(), "a.ct");
        EXPECT_TRUE(rc == CT_OK || rc == CT_ESHORT || rc == CT_EMAGIC || rc == CT_EVERSION ||
                    rc == CT_EINDEX || rc == CT_ERANGE || rc == CT_EARG)
            << "byte " << i << ": " << rc;
    }
}

TEST(CtWrite, NarrowLayoutRefusesWhatDoesNotFit) {
    // 70000 is more than the 16-bit fields of the narrow layout can hold, while the wide layout
    // takes it. A null header with a nonzero length is an argument error.
    std::vector<uint8_t> big(70000, 1);
    ct_table_out t = table(0, "BIG", big, {}, 0);
    std::string out;
    EXPECT_EQ(ct_encode(&t, 1, 0x0200, out), CTW_TOOBIG);
    EXPECT_EQ(ct_encode(&t, 1, 0x0300, out), CTW_OK);
    EXPECT_EQ(ct_encode(&t, 1, 0x0301, out), CTW_VERSION);
    t.header = nullptr;
    EXPECT_EQ(ct_encode(&t, 1, 0x0300, out), CTW_ARG);
}

// The global table: <domain>/ct/global.ct below the application directory.
class CtGlobal : public ::testing::Test {
protected:
    kstest::TempDir app;
    // The default record is a 4-byte identifier followed by a 4-byte tag.
    void write_global(const std::vector<uint8_t>& records, uint32_t record_size = 8) {
        std::filesystem::create_directories(app / "plant/ct");
        ct_table_out t = table(0, "GLOBAL", {}, records, record_size);
        std::string data;
        ASSERT_EQ(ct_encode(&t, 1, 0x0300, data), CTW_OK);
        kstest::write_file(app / "plant/ct/global.ct", data);
    }
};

TEST_F(CtGlobal, FindsOneOfTwoIdentifiers) {
    // The records are identifier 5 with tag {1,1} and identifier 30 with tag {3,4}. 31 is absent,
    // so the result counts one match and refs[1] keeps NO_TAG.
    write_global(bytes({5, 0, 0, 0, 1, 0, 1, 0, 30, 0, 0, 0, 3, 0, 4, 0}));
    tag_ref refs[2] = {NO_TAG, NO_TAG};
    const uint32_t ids[2] = {30, 31};
    // The domain is taken in lower case.
    EXPECT_EQ(ct_domain_tags(refs, 2, ids, app.path().c_str(), "PLANT"), 1);
    EXPECT_TRUE(tag_equal(refs[0], (tag_ref{3, 4})));
    EXPECT_TRUE(tag_equal(refs[1], NO_TAG));
}

TEST_F(CtGlobal, RepeatedIdentifierNeedsASecondRecord) {
    // Identifier 30 appears twice. Each request for it takes the next unused record in file order,
    // so the first gets {3,4} and the second {3,5}.
    write_global(bytes({30, 0, 0, 0, 3, 0, 4, 0, 9, 0, 0, 0, 1, 0, 1, 0, 30, 0, 0, 0, 3, 0, 5, 0}));
    tag_ref refs[3] = {NO_TAG, NO_TAG, NO_TAG};
    const uint32_t ids[3] = {30, 30, 9};
    EXPECT_EQ(ct_domain_tags(refs, 3, ids, app.path().c_str(), "plant"), 3);
    EXPECT_TRUE(tag_equal(refs[0], (tag_ref{3, 4})));
    EXPECT_TRUE(tag_equal(refs[1], (tag_ref{3, 5})));
    EXPECT_TRUE(tag_equal(refs[2], (tag_ref{1, 1})));
}

TEST_F(CtGlobal, WithoutRuntimeValuesNothingIsLookedUp) {
    write_global(bytes({30, 0, 0, 0, 3, 0, 4, 0}));
    std::string db = app / "tags.db";
    char err[128] = "";
    // KSAPP is there, KSDOMAIN is not.
    ASSERT_EQ(kernel_db_create(db.c_str(), ("env KSAPP " + app.path() + "\n").c_str(), err, sizeof err), 0) << err;
    ASSERT_EQ(kernel_db_open(db.c_str()), KE_OK);
    tag_ref refs[1] = {{1, 1}};
    const uint32_t ids[1] = {30};
    EXPECT_EQ(ct_global_tags(refs, 1, ids), -1);
    kernel_db_reset();
}

TEST_F(CtGlobal, MissingArchiveOrWrongRecordSizeIsUnavailable) {
    tag_ref refs[1] = {NO_TAG};
    const uint32_t ids[1] = {30};
    EXPECT_EQ(ct_domain_tags(refs, 1, ids, app.path().c_str(), "plant"), -1);
    write_global(bytes({30, 0, 0, 0, 3, 0, 4, 0, 0, 0, 0, 0}), 12);
    // A global table whose records are 12 bytes instead of 8 is treated like a missing archive.
    EXPECT_EQ(ct_domain_tags(refs, 1, ids, app.path().c_str(), "plant"), -1);
}

}  // namespace
