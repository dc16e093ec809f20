// ct_global_tags and ct_domain_tags: the application's global table, which
// maps well-known identifiers to tags (the spooler's exchange tags among
// them).  Table 0 of <domain>/ct/global.ct holds 8-byte records: a 32-bit
// identifier, then the tag reference.
#include "support/support.h"

#include "platform/base/base.h"

#include <cctype>

namespace {

constexpr int DOMAIN_SIZE = 16;   // runtime value KSDOMAIN, NUL included
constexpr int APP_DIR_SIZE = 128; // runtime value KSAPP, NUL included

// Closes an archive on every way out of the lookup.
struct ct_closer {
    ct_handle* h;
    ~ct_closer() { (void)ct_close(h); }
};

// Gives the record's tag to the first identifier still waiting for it.
bool assign(tag_ref* refs, int count, const uint32_t* ids, uint32_t id, tag_ref tag) {
    for (int k = 0; k < count; ++k) {
        if (!tag_present(refs[k]) && ids[k] == id) {
            refs[k] = tag;
            return true;
        }
    }
    return false;
}

}  // namespace

int ct_domain_tags(tag_ref* refs, int count, const uint32_t* ids, const char* app_dir, const char* domain) {
    if (!refs || !ids || !domain || count < 0) return -1;
    char lower[APP_DIR_SIZE];
    ks_copy(lower, domain);
    for (char* p = lower; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    char relative[APP_DIR_SIZE + 16];
    std::snprintf(relative, sizeof relative, "%s/ct/global.ct", lower);

    ct_handle h{};
    if (ct_open(&h, app_dir, relative) != CT_OK) return -1;
    ct_closer closer{&h};
    if (ct_select(&h, 0) != CT_OK || h.entry.record_size != CT_GLOBAL_RECORD) return -1;

    int found = 0;
    for (uint32_t r = 0; r < h.entry.record_count && found < count; ++r) {
        uint8_t rec[CT_GLOBAL_RECORD];
        if (ct_read_record(&h, rec, sizeof rec, r) != CT_OK) break;
        if (assign(refs, count, ids, ct_get32(rec), ct_get_tag_ref(rec + 4))) ++found;
    }
    return found;
}

int ct_global_tags(tag_ref* refs, int count, const uint32_t* ids) {
    char domain[DOMAIN_SIZE];
    char app_dir[APP_DIR_SIZE];
    if (!kernel_get_env("KSDOMAIN", domain, sizeof domain)) return -1;
    if (!kernel_get_env("KSAPP", app_dir, sizeof app_dir)) return -1;
    if (!refs || count < 0) return -1;
    for (int k = 0; k < count; ++k) refs[k] = NO_TAG;
    return ct_domain_tags(refs, count, ids, app_dir, domain);
}
