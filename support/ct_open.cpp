// ct_open and ct_close: opening a CT archive, checking its file header and
// choosing the layout from its version; the reader's stream (seek, read);
// the texts of the result codes.
#include "support/support.h"

#include "platform/base/base.h"
#include "platform/files/files.h"

#include <memory>
#include <new>

namespace {

struct stream_closer {
    void operator()(FILE* f) const { std::fclose(f); }
};

// Opens the archive's full path for reading without text translation.
FILE* open_stream(ct_state* st) {
    FILE* f = files_fopen(st->path, "rb");
    if (f) std::setvbuf(f, st->buffer, _IOFBF, sizeof st->buffer);
    return f;
}

// Reads and checks the file header into h: magic, version, table count.
int read_file_header(ct_state* st, ct_handle* h) {
    uint8_t b[CT_HEADER_WIDE];
    // The first four bytes decide how long the header is.
    if (ct_stream_read(st, b, 4) != 4 || ct_stream_seek(st, 0) != CT_OK) return CT_ESHORT;
    uint16_t magic = ct_get16(b);
    uint16_t version = ct_get16(b + 2);
    if (magic != CT_MAGIC) return CT_EMAGIC;
    if (version < CT_VERSION_NARROW || version > CT_VERSION_MAX) return CT_EVERSION;
    if (version == CT_VERSION_NARROW) {
        if (ct_stream_read(st, b, CT_HEADER_NARROW) != CT_HEADER_NARROW) return CT_ESHORT;
        h->table_count = ct_get16(b + 4);
    } else {
        if (ct_stream_read(st, b, CT_HEADER_WIDE) != CT_HEADER_WIDE) return CT_ESHORT;
        h->table_count = ct_get32(b + 4);
    }
    h->magic = magic;
    h->version = version;
    return CT_OK;
}

}  // namespace

int ct_stream_seek(ct_state* st, uint64_t offset) {
    if (!st->file || offset > static_cast<uint64_t>(INT64_MAX)) return CT_ESEEK;
    return fseeko(st->file, static_cast<off_t>(offset), SEEK_SET) == 0 ? CT_OK : CT_ESEEK;
}

size_t ct_stream_read(ct_state* st, void* buf, size_t n) {
    if (n == 0 || !st->file) return 0;
    return std::fread(buf, 1, n, st->file);
}

int ct_open(ct_handle* h, const char* base, const char* relative) {
    if (!h || !relative) return CT_EARG;
    // The state comes first: the stream's buffer lives in it, so the
    // stream (declared after it) is closed before it is freed.
    std::unique_ptr<ct_state> st(new (std::nothrow) ct_state{});
    if (!st) return CT_EOPEN;
    // A path cut to the field would name another file: not opened.
    if (make_full_path(st->path, base, relative) != 0) return CT_EOPEN;
    std::unique_ptr<FILE, stream_closer> file(open_stream(st.get()));
    if (!file) return CT_EOPEN;
    st->file = file.get();
    st->mode = CT_MODE_READ;
    int rc = read_file_header(st.get(), h);
    if (rc != CT_OK) return rc;
    h->entry = ct_index_entry{};
    st->entry_position = 0;
    file.release();
    h->state = st.release();
    return CT_OK;
}

int ct_close(ct_handle* h) {
    if (!h) return CT_EARG;
    if (!h->state) return CT_ENOTOPEN;
    if (FILE* f = h->state->file) {
        // The stream is gone even when fclose fails: the state stays (the
        // caller sees the failure) but a second ct_close only frees it.
        h->state->file = nullptr;
        if (std::fclose(f) != 0) return CT_ECLOSE;
    }
    delete h->state;
    h->state = nullptr;
    return CT_OK;
}

const char* ct_result_text(int code) {
    static const char* const texts[] = {
        "success",
        "archive cannot be opened",
        "closing the archive failed",
        "archive not open",
        "seek failed",
        "short read",
        "unknown result",
        "not a CT archive",
        "unknown result",
        "bad argument",
        "index out of range, no table selected, or table without data",
        "records beyond the record count",
        "unsupported version",
    };
    if (code < 0 || code >= static_cast<int>(sizeof texts / sizeof texts[0])) return "unknown result";
    return texts[code];
}
