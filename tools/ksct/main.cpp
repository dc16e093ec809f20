// ksct: writes CT archives from text descriptions and shows them.  The
// command table, the help text, and the small helpers the commands share.
#include "tools/ksct/ksct.h"

#include "platform/base/base.h"
#include "support/support.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <vector>

namespace {

// Printed as it stands by cmd_help; it is not built from Commands or Code_names, so a new command
// or code needs a change here too.
const char Help[] =
    "usage: ksct COMMAND ARGUMENTS\n"
    "\n"
    "  ksct build COMMANDS OUT.ct [--narrow]   one command table per line of COMMANDS\n"
    "  ksct global OUT.ct [--narrow] ID=TAG... the global table (e.g. 30=spool_req)\n"
    "  ksct dump FILE.ct                       header, index and decoded records\n"
    "  ksct --help                             this text\n"
    "\n"
    "Archives are written in the wide layout (version 0x0300); --narrow writes\n"
    "version 0x0200.  Tag names are looked up in the tag file named by KSRTDB.\n"
    "\n"
    "COMMANDS: one command a line, '#' starts a comment line.  The line begins\n"
    "with a code (COPY RENAME DELETE DIR PRINT DISK TYPE, or a number), then\n"
    "key=value fields; a value with blanks goes in double quotes, and a\n"
    "backslash is an ordinary character:\n"
    "\n"
    "  COPY trigger=copy_trigger source=\"C:\\data\\rep%02d.txt\" source_tags=report_no\n"
    "       destination=\"C:\\save\\\" status=copy_status completion=copy_done\n"
    "\n"
    "Keys: trigger position completion status (one tag each), source and\n"
    "destination (templates of at most 49 characters), source_tags,\n"
    "destination_tags (at most 4 tags each) and lines (any number), as comma\n"
    "lists.  A template may take no more tags than its list gives.\n";

// A code is its index here, COPY 0 through TYPE 6; ksct_code_of and ksct_code_name both map
// through this order, so reordering changes the numbers written and decoded.
const char* const Code_names[] = {"COPY", "RENAME", "DELETE", "DIR", "PRINT", "DISK", "TYPE"};
constexpr int CODE_COUNT = sizeof Code_names / sizeof Code_names[0];

int usage(const char* why) {
    std::fprintf(stderr, "ksct: %s (ksct --help tells more)\n", why);
    return KSCT_USAGE;
}

// The arguments without the layout option; narrow set when it was there.
std::vector<char*> strip_narrow(int argc, char** argv, bool* narrow) {
    std::vector<char*> rest;
    *narrow = false;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--narrow") == 0) *narrow = true;
        else rest.push_back(argv[i]);
    }
    return rest;
}

int cmd_build(int argc, char** argv) {
    bool narrow = false;
    std::vector<char*> a = strip_narrow(argc, argv, &narrow);
    // After "--narrow" is removed, exactly COMMANDS and OUT.ct must remain.
    if (a.size() != 2) return usage("build takes COMMANDS and OUT.ct");
    return ksct_build(a[0], a[1], narrow);
}

int cmd_global(int argc, char** argv) {
    bool narrow = false;
    std::vector<char*> a = strip_narrow(argc, argv, &narrow);
    if (a.size() < 2) return usage("global takes OUT.ct and at least one ID=TAG");
    // Everything after OUT.ct is passed on as the ID=TAG list, which the check above guarantees is
    // not empty.
    return ksct_global(a[0], static_cast<int>(a.size() - 1), a.data() + 1, narrow);
}

int cmd_dump(int argc, char** argv) {
    // dump does not strip "--narrow", so passing it counts as a second argument and is refused.
    if (argc != 1) return usage("dump takes one FILE.ct");
    return ksct_dump(argv[0]);
}

int cmd_help(int, char**) {
    std::fputs(Help, stdout);
    return KSCT_OK;
}

struct command {
    const char* name;
    int (*run)(int argc, char** argv);
};

// Searched in order with an exact, case-sensitive match on the command word.
const command Commands[] = {
    {"build", cmd_build}, {"global", cmd_global}, {"dump", cmd_dump},
    {"--help", cmd_help}, {"-h", cmd_help},       {"help", cmd_help},
};

}  // namespace

// Only the word is upper-cased, and the stored names are upper case, so "copy" and "Copy" both
// return 0; a word of a different length is skipped at once.
int ksct_code_of(std::string_view word) {
    for (int i = 0; i < CODE_COUNT; ++i) {
        std::string_view name = Code_names[i];
        if (word.size() != name.size()) continue;
        bool same = true;
        for (size_t k = 0; k < word.size() && same; ++k)
            same = std::toupper(static_cast<unsigned char>(word[k])) == name[k];
        if (same) return i;
    }
    return -1;
}

const char* ksct_code_name(int code) { return code >= 0 && code < CODE_COUNT ? Code_names[code] : nullptr; }

// Counts tag elements by walking the template: "rep%02d.txt" gives 1, "%*.*f" gives 3 (width,
// precision and value), and "100%%" gives 0.
int ksct_template_tags(std::string_view text) {
    std::string t(text);  // fmt_parse reads up to a terminator
    int n = 0;
    const char* p = t.c_str();
    while (*p) {
        if (*p != '%') {
            ++p;
            continue;
        }
        if (p[1] == '%') {
            p += 2;
            continue;
        }
        fmt_spec spec;
        p = fmt_parse(p + 1, spec);
        n += (spec.width == FMT_STAR) + (spec.precision == FMT_STAR) + 1;
        // The guarded step never moves past the terminator, whatever position fmt_parse returns.
        if (*p) ++p;
    }
    return n;
}

int ksct_read_file(const char* path, std::string& data) {
    data.clear();
    // On a failed open, errno from sys_open is left for the caller to report.
    int fd = sys_open(path, O_RDONLY);
    if (fd < 0) return -1;
    char buf[8192];
    for (;;) {
        ssize_t n = sys_read(fd, buf, sizeof buf);
        if (n < 0) {
            // errno is saved across sys_close so the caller reports the read failure rather than
            // anything close might set.
            int err = errno;
            sys_close(fd);
            errno = err;
            return -1;
        }
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    sys_close(fd);
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 2) return usage("no command given");
    for (const command& c : Commands)
        if (std::strcmp(argv[1], c.name) == 0) return c.run(argc - 2, argv + 2);
    std::fprintf(stderr, "ksct: unknown command '%s' (ksct --help tells more)\n", argv[1]);
    return KSCT_USAGE;
}
