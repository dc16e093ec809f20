// Tag reads and writes: the type check of a tag list, copying values in
// and out of the tag file, setting the change bits of the other tasks,
// and the look-ups of tags and runtime values by name.
#include "platform/kernel/tagfile.h"

#include "platform/base/base.h"

#include <cstring>

namespace {

// Value classes: tags of one class pass values of one C++ type.
enum : int { VC_I16 = 0, VC_F64 = 1, VC_MSG = 2, VC_I32 = 3, VC_NONE = 4 };

// Stride of one element in a caller's values array: element i of a float list starts at i * 8
// bytes.
size_t class_size(int vc) {
    switch (vc) {
    case VC_I16: return sizeof(int16_t);
    case VC_F64: return sizeof(double);
    case VC_MSG: return sizeof(msg_value);
    case VC_I32: return sizeof(int32_t);
    default: return 0;
    }
}

// Checks a whole list before anything is read or stored, so that a call
// either does all of its work or none: KE_OK and the class, or the error.
int check_list(db_header* h, const tag_ref* tags, int count, const void* values, int* vc) {
    // vc stays -1 until the first tag; after that every tag must share its class, so a digital
    // plus a long tag gives KE_MIXED even though both are integers.
    if (!tags || !values || count <= 0) return KE_ARG;
    *vc = -1;
    for (int i = 0; i < count; ++i) {
        db_tag* t = db_tag_of(h, tags[i]);
        if (!t) return KE_NOTAG;
        int c = value_class(t->type);
        if (c == VC_NONE) return KE_TYPE;
        if (*vc >= 0 && c != *vc) return KE_MIXED;
        *vc = c;
    }
    // A msg_value with null text is allowed only when capacity and length are both zero; a read
    // then gives length 0, and a write stores empty text.
    if (*vc == VC_MSG) {
        const msg_value* m = static_cast<const msg_value*>(values);
        for (int i = 0; i < count; ++i)
            if (!m[i].text && (m[i].capacity || m[i].length)) return KE_ARG;
    }
    return KE_OK;
}

// The task id of a read or write: a registered task or the tool id.
bool caller_ok(db_header* h, int16_t task) { return task == KS_TOOL || db_task_of(h, task); }

// Bit i is set for each task slot in use; do_write ORs this into a tag's changed bits.
uint64_t registered_mask(db_header* h) {
    uint64_t m = 0;
    for (int i = 0; i < DB_MAX_TASKS; ++i)
        if (h->tasks[i].in_use) m |= uint64_t(1) << i;
    return m;
}

void store(db_header* h, db_tag* t, const char* slot) {
    switch (value_class(t->type)) {
    case VC_I16: {
        int16_t v;
        std::memcpy(&v, slot, sizeof v);
        // Digital and analog values are widened into i32 and cut back to 16 bits by copy_out.
        t->i32 = v;
        break;
    }
    case VC_I32: std::memcpy(&t->i32, slot, sizeof t->i32); break;
    case VC_F64: std::memcpy(&t->f64, slot, sizeof t->f64); break;
    case VC_MSG: {
        msg_value m;
        std::memcpy(&m, slot, sizeof m);
        // Only length bytes are copied, with no terminator; readers rely on t->length.
        if (m.length) std::memcpy(db_text(h, t), m.text, m.length);
        t->length = m.length;
        break;
    }
    }
}

int do_read(int16_t task, const tag_ref* tags, int count, void* values) {
    db_header* h = db_get();
    if (!h) return set_err(nullptr, task, KE_NODB), KE_NODB;
    if (db_lock(h) != KE_OK) return set_err(nullptr, task, KE_NODB), KE_NODB;
    int vc = -1;
    // The caller check and the list check both run under the lock, and nothing is copied unless
    // the whole list passed.
    int r = caller_ok(h, task) ? check_list(h, tags, count, values, &vc) : KE_BADTASK;
    for (int i = 0; r == KE_OK && i < count; ++i)
        copy_out(h, db_tag_of(h, tags[i]), static_cast<char*>(values) + i * class_size(vc));
    db_unlock(h);
    if (r) set_err(h, task, r);
    return r;
}

int do_write(int16_t task, const tag_ref* tags, int count, const void* values) {
    db_header* h = db_get();
    if (!h) return set_err(nullptr, task, KE_NODB), KE_NODB;
    if (db_lock(h) != KE_OK) return set_err(nullptr, task, KE_NODB), KE_NODB;
    int vc = -1;
    int r = caller_ok(h, task) ? check_list(h, tags, count, values, &vc) : KE_BADTASK;
    // An over-long message anywhere in the list refuses the whole call before any tag is stored.
    if (r == KE_OK && vc == VC_MSG) {
        const msg_value* m = static_cast<const msg_value*>(values);
        for (int i = 0; i < count; ++i)
            if (m[i].length > KS_MSG_MAX) r = KE_TYPE;  // refused, not cut
    }
    if (r == KE_OK) {
        uint64_t others = registered_mask(h);
        // The writer's own bit is cleared so it does not see its own write; a tool write marks
        // every registered task.
        if (task != KS_TOOL) others &= ~(uint64_t(1) << task_slot(task));
        for (int i = 0; i < count; ++i) {
            db_tag* t = db_tag_of(h, tags[i]);
            store(h, t, static_cast<const char*>(values) + i * class_size(vc));
            t->changed |= others;
            // The write count lets kernel_wait_write notice a write without a change bit.
            ++t->writes;
        }
    }
    db_unlock(h);
    if (r) return set_err(h, task, r), r;
    // Waking happens after unlocking, and only when something was stored.
    db_wake(h);
    return KE_OK;
}

}  // namespace

db_tag* db_tag_of(db_header* h, tag_ref ref) {
    if (ref.type == TAG_ABSENT || ref.index >= h->tag_count) return nullptr;
    db_tag* t = &db_tags(h)[ref.index];
    // The reference's type must match the stored one, so a reference whose type differs from the
    // tag's current type is refused.
    return t->type == static_cast<int16_t>(ref.type) ? t : nullptr;
}

int value_class(int16_t type) {
    switch (type) {
    case TT_DIGITAL:
    case TT_ANALOG: return VC_I16;
    case TT_FLOAT: return VC_F64;
    case TT_MESSAGE: return VC_MSG;
    case TT_LONG: return VC_I32;
    default: return VC_NONE;
    }
}

int copy_out(db_header* h, const db_tag* t, void* slot) {
    switch (value_class(t->type)) {
    case VC_I16: {
        int16_t v = static_cast<int16_t>(t->i32);
        std::memcpy(slot, &v, sizeof v);
        return KE_OK;
    }
    case VC_I32: std::memcpy(slot, &t->i32, sizeof t->i32); return KE_OK;
    case VC_F64: std::memcpy(slot, &t->f64, sizeof t->f64); return KE_OK;
    case VC_MSG: {
        msg_value m;
        std::memcpy(&m, slot, sizeof m);
        if (m.capacity == 0 || !m.text) {
            m.length = 0;
        } else {
            // At most capacity - 1 bytes, leaving room for the terminator. Example: stored length
            // 10 with capacity 8 gives 7 bytes and length 7; capacity 11 gives all 10.
            uint16_t n = t->length < m.capacity ? t->length : static_cast<uint16_t>(m.capacity - 1);
            std::memcpy(m.text, db_text(h, t), n);
            m.text[n] = '\0';
            m.length = n;
        }
        std::memcpy(slot, &m, sizeof m);
        return KE_OK;
    }
    default: return KE_TYPE;
    }
}

int ks_read(int16_t task, const tag_ref* tags, int count, void* values) {
    return do_read(task, tags, count, values);
}

int kernel_read_alt(int16_t task, const tag_ref* tags, int count, void* values) {
    return do_read(task, tags, count, values);
}

int kernel_write(int16_t task, const tag_ref* tags, int count, const void* values) {
    return do_write(task, tags, count, values);
}

int kernel_write_alt(int16_t task, const tag_ref* tags, int count, const void* values) {
    return do_write(task, tags, count, values);
}

int kernel_tag_info(const tag_ref* tags, int count, int16_t* types, int) {
    db_header* h = db_get();
    if (!h) return set_err(nullptr, KS_TOOL, KE_NODB), KE_NODB;
    if (!tags || !types || count <= 0) return set_err(h, KS_TOOL, KE_ARG), KE_ARG;
    int r = KE_OK;
    for (int i = 0; i < count; ++i) {
        const db_tag* t = db_tag_of(h, tags[i]);  // types never change: no lock
        // Unknown references get -1 and the loop goes on, so every entry is filled even when
        // KE_NOTAG is returned.
        types[i] = t ? t->type : -1;
        if (!t) r = KE_NOTAG;
    }
    if (r) set_err(h, KS_TOOL, r);
    return r;
}

int kernel_find_tag(const char* name, tag_ref* ref, int16_t* type) {
    db_header* h = db_get();
    if (!h || !name) return -1;
    db_tag* tags = db_tags(h);
    for (uint32_t i = 0; i < h->tag_count; ++i)
        if (std::strncmp(tags[i].name, name, KS_NAME_SIZE) == 0) {
            if (ref) *ref = tag_ref{static_cast<uint16_t>(tags[i].type), static_cast<uint16_t>(i)};
            if (type) *type = tags[i].type;
            return 0;
        }
    return -1;
}

int kernel_tag_count() {
    db_header* h = db_get();
    return h ? static_cast<int>(h->tag_count) : -1;
}

int kernel_tag_at(int i, char* name, size_t size, tag_ref* ref, int16_t* type) {
    db_header* h = db_get();
    if (!h || i < 0 || static_cast<uint32_t>(i) >= h->tag_count) return -1;
    const db_tag& t = db_tags(h)[i];
    if (name && size) ks_strlcpy(name, std::string_view(t.name, ks_field_len(t.name, sizeof t.name)), size);
    if (ref) *ref = tag_ref{static_cast<uint16_t>(t.type), static_cast<uint16_t>(i)};
    if (type) *type = t.type;
    return 0;
}

int kernel_get_env(const char* name, char* buf, int size) {
    db_header* h = db_get();
    int i = db_env_index(name);
    if (!h || i < 0 || !buf || size <= 0) return 0;
    const char* v = h->env[i];
    size_t len = ks_field_len(v, DB_ENV_SIZE);
    if (len == 0) return 0;
    // A value cut to fit would name another place: not available instead.
    if (ks_strlcpy(buf, std::string_view(v, len), static_cast<size_t>(size)) >= static_cast<size_t>(size)) {
        buf[0] = '\0';
        return 0;
    }
    return 1;
}
