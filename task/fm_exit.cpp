// The task services every layer calls: the task's message and status tags,
// the error report, the allocation that never comes back empty, and
// fm_exit, the orderly shutdown that is also the only fatal exit.
#include "task/task.h"

#include "KSFMLib/ksfmlib.h"
#include "platform/base/base.h"
#include "support/support.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

task_state Task = {0, {}, nullptr, NO_TAG, NO_TAG};

int fm_message(const char* text) {
    msg_value v;
    v.text = const_cast<char*>(text);
    v.capacity = FM_MSG_CAPACITY;
    size_t n = std::strlen(text);
    v.length = static_cast<uint16_t>(n < FM_MSG_CAPACITY ? n : FM_MSG_CAPACITY - 1);
    return kernel_write(Task.id, &Task.message_tag, 1, &v);
}

void fm_status(int16_t value) {
    if (!tag_present(Task.status_tag)) return;
    (void)kernel_write(Task.id, &Task.status_tag, 1, &value);
}

void fm_notice(const char* text) {
    fm_message(text);
    fm_status(TASK_NOTICE);
}

int fm_error(const char* message, const char* detail) {
    char text[FM_ERROR_MAX + 1];
    std::snprintf(text, sizeof text, "%s: %s", message, detail);
    TRACE(1, "%s: %s\r\n", message, detail);
    std::time_t now = static_cast<std::time_t>(utc_seconds(nullptr));
    char when[32];
    if (!ctime_r(&now, when)) when[0] = '\0';
    TRACE(1, "%s\r\n", when);
    return fm_message(text);
}

void* fm_alloc(size_t size) {
    if (size == 0) fm_exit("NULLSIZE");
    void* p = std::calloc(1, size);
    if (!p) fm_exit("NOMEMORY");
    return p;
}

void fm_exit(const char* key) {
    if (Net_up) term_net("FMC");
    fm_message(msg_text(key));
    fm_status(TASK_STOPPED);
    tf_close();  // a display window's file may still be open for reading
    trace_close();
    kernel_exit_task(Task.id);
    std::exit(0);
}
