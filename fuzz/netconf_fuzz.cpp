// Fuzz target: the reader of the local network configuration ("net/local"
// below the application directory): the node name and the settings.  The
// input is the file's text; the reader must leave a terminated name and,
// when it accepts the file, a packet size the protocol can use.  A file
// the parser does not refuse is also read from disk by init_loc (which
// ends the task on a refused one) and must give the same result.
#include "fuzz/fuzz_util.h"

#include "KSFMLib/ksfmlib.h"
#include "task/task.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string app = [] {
        std::string a = fz::scratch_dir() + "/app";
        fz::make_dirs(a + "/net");
        return a;
    }();
    Task.app_dir = app.c_str();
    net_config_reset();
    Thisname[0] = '\0';
    int rc = net_config_parse(reinterpret_cast<const char*>(data), size);
    FUZZ_CHECK(rc == LOC_OK || rc == LOC_NONAME || rc == LOC_BADFILE);
    FUZZ_CHECK(std::memchr(Thisname, 0, sizeof Thisname) != nullptr);
    if (rc == LOC_OK) {
        FUZZ_CHECK(Thisname[0] != '\0');
        FUZZ_CHECK(BUFSIZE == 0 || (BUFSIZE >= NET_BUFSIZE_MIN && BUFSIZE <= NET_BUFSIZE_MAX));
        FUZZ_CHECK(NUMBUF >= 0 && ST >= 0 && SD >= 0);
    }
    if (rc != LOC_BADFILE) {
        std::string name = Thisname;
        int bufsize = BUFSIZE;
        fz::write_file(app + "/net/local", data, size);
        net_config_reset();
        int from_file = init_loc();
        // The file is read as text: a CR before a line end is dropped,
        // which the parser takes as a blank anyway.
        if (!std::memchr(data, '\r', size)) {
            FUZZ_CHECK(from_file == rc);
            FUZZ_CHECK(name == Thisname);
            FUZZ_CHECK(bufsize == BUFSIZE);
        }
    }
    net_config_reset();
    return 0;
}
