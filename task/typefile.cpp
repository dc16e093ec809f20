// The output files of DIR and TYPE: one file per command table index, user
// and task instance in the user's spool directory, written line by line
// and read back line by line for the display window.
#include "task/task.h"

#include "platform/base/base.h"
#include "platform/files/files.h"
#include "support/support.h"

#include <cstring>

namespace {

struct typefile_state {
    FILE* file;             // open for writing or for reading, or none
    int line;               // lines consumed; negative: blank lines above the top
    char buf[TF_LINE];      // the last line read
    char path[TF_PATH];     // the last name formed
};

typefile_state Tf;

FILE* open_file(int index, const char* mode) {
    tf_close();
    const char* path = ct_to_filename(index);
    if (!path[0]) return nullptr;
    Tf.file = files_fopen(path, mode);
    return Tf.file;
}

// A failed write forgets the file: later writes of the run fail at once.
int write_failed() {
    tf_close();
    return -1;
}

}  // namespace

int16_t name_sum(const char* name) {
    int16_t sum = 0;
    for (int i = 0; i < 16 && name[i]; ++i)
        sum = static_cast<int16_t>(sum + static_cast<signed char>(name[i]));
    return sum;
}

void ct_file_name(const char* user, int instance, int index, char* out, size_t size) {
    // A negative sum is passed sign-extended and prints as eight digits.
    unsigned sum = static_cast<unsigned>(static_cast<int>(name_sum(user)));
    // "fm%04.4X%02.2d.$%02.2d": the precision alone gives the leading zeros.
    std::snprintf(out, size, "fm%.4X%.2d.$%.2d", sum, instance, index);
}

const char* ct_to_filename(int index) {
    int instance = (Task.id >> 8) & 0xFF;
    TRACE(5, "instance_id = %d\n", instance);
    char name[32];
    ct_file_name(Cmd_table.user, instance, index, name, sizeof name);
    char file[256];
    Tf.path[0] = '\0';
    // Without the runtime values there is no spool directory: the empty
    // path then makes every open fail.
    if (fm_task_file_path(file, "spool", name) != 0) return Tf.path;
    TRACE(5, "IN ct_to_filename, calling make_full_path, App_dir = <%s>, Filename = <%s>\n",
          Task.app_dir ? Task.app_dir : "", file);
    if (make_full_path(Tf.path, Task.app_dir, file) != 0) Tf.path[0] = '\0';  // cut: not the file
    TRACE(5, "IN ct_to_filename, after make_full_path, Pathname = <%s>\n", Tf.path);
    return Tf.path;
}

int create_if_file() {
    tf_close();
    if (Cmd_table.current && open_file(Cmd_table.current->index, "w")) {
        TRACE(5, "IN create_if_file: fopen of ct_to_filename did not return NULL, so return 0\n");
        return 0;
    }
    TRACE(1, "IN create_if_file: fopen of ct_to_filename returned NULL , so return -1\n");
    return -1;
}

int tf_create_reported() {
    if (create_if_file() == 0) return 0;
    fm_error(msg_text("ERRCREATE"), "");
    return -1;
}

int tf_puts(const char* line) {
    if (!Tf.file) return -1;
    if (std::fputs(line, Tf.file) == EOF || std::fputc('\n', Tf.file) == EOF || std::ferror(Tf.file))
        return write_failed();
    return 0;
}

int tf_write(const void* bytes, size_t count) {
    if (!Tf.file) return -1;
    if (count == 0) return 0;
    // The error flag as well: a failed write of a large block can still
    // come back as a full count.
    if (std::fwrite(bytes, count, 1, Tf.file) != 1 || std::ferror(Tf.file)) return write_failed();
    return 0;
}

void tf_close() {
    if (Tf.file) std::fclose(Tf.file);
    Tf.file = nullptr;
}

FILE* tf_open(int index) {
    FILE* f = open_file(index, "r");
    Tf.line = 0;
    return f;
}

const char* tf_gets() {
    if (!Tf.file) return nullptr;
    if (Tf.line < 0) {
        ++Tf.line;
        return nullptr;
    }
    if (!std::fgets(Tf.buf, sizeof Tf.buf, Tf.file)) return nullptr;
    ++Tf.line;
    char* nl = std::strchr(Tf.buf, '\n');
    if (nl) *nl = '\0';
    return Tf.buf;
}

int tf_seek(int index, int position) {
    if (!tf_open(index)) return -1;
    if (position < 0) {
        Tf.line = position;
        return 0;
    }
    while (Tf.line < position)
        if (!tf_gets()) return 1;
    return 0;
}
