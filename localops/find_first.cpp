// The directory search of the local operations: find_first, find_next and
// find_close over the files layer's search, and the wildcard test.
#include "localops/localops.h"

#include <cstring>
#include <new>

#include "platform/base/base.h"

int has_wild(const char* text) { return text && std::strpbrk(text, "*?") ? 1 : 0; }

static void fill(find_state* fs, const files_entry& e) {
    fs->attributes = e.attributes;
    fs->write_time = e.write_time;
    fs->size = static_cast<uint32_t>(e.size);  // low 32 bits, as the system gives them
    ks_copy(fs->name, e.name);
}

find_state* find_first(const char* pattern) {
    auto* fs = new (std::nothrow) find_state{};
    if (!fs) return nullptr;
    files_entry e;
    if (files_find_first(pattern, &fs->search, &e) != FL_OK) {
        delete fs;
        return nullptr;
    }
    fill(fs, e);
    return fs;
}

int find_next(find_state* fs) {
    if (!fs) return FL_BADARG;
    files_entry e;
    int rc = files_find_next(fs->search, &e);
    if (rc == FL_OK) fill(fs, e);
    return rc;
}

void find_close(find_state* fs) {
    if (!fs) return;
    files_find_close(fs->search);
    delete fs;
}
