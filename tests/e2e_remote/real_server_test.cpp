// Every remote command end to end: the real ksfm on NODE1 and the real
// ksfmserv on NODE2, each node with its own drives, tag file and ksspool;
// commands fired by kstag writes; status, message and line tags and the
// files on both nodes checked.
#include "tests/e2e_remote/nodes.h"

#include <algorithm>

namespace {

using e2r::make;
namespace fs = std::filesystem;

// A file of exactly one full data area.
const std::string Full(e2r::BUFSIZE - 8, 'f');

std::string pad(const std::string& name) { return name + std::string(49 - name.size(), ' '); }

using kstest::names_in;

using RealServer = e2r::Nodes;

TEST_F(RealServer, CopyBothWays) {
    make(dir / "n2c/data/empty.txt", "");
    make(dir / "n2c/data/full.bin", Full);
    make(dir / "n2c/logs/a.log", "A");
    make(dir / "n2c/logs/b.log", "B");
    make(dir / "n1c/out/empty.txt", "");
    make(dir / "n1c/out/full.txt", Full);
    make(dir / "n1c/out/two.txt", "second\r\n");
    fs::create_directories(dir / "n1c/in");
    fs::create_directories(dir / "n1c/got");
    fs::create_directories(dir / "n2d/in");
    fs::create_directories(dir / "n2d/wild");
    start_server();
    start_ksfm();

    EXPECT_EQ(fire("copy", "\\\\NODE2\\C:\\DATA\\EMPTY.TXT", "C:\\IN\\EMPTY.TXT"), 0) << text("ksfm_msg");
    EXPECT_TRUE(fs::exists(dir / "n1c/in/EMPTY.TXT"));
    EXPECT_EQ(kstest::read_file(dir / "n1c/in/EMPTY.TXT"), "");
    EXPECT_EQ(fire("copy", "\\\\NODE2\\C:\\DATA\\FULL.BIN", "C:\\IN\\FULL.BIN"), 0) << text("ksfm_msg");
    EXPECT_EQ(kstest::read_file(dir / "n1c/in/FULL.BIN"), Full);

    EXPECT_EQ(fire("copy", "C:\\OUT\\EMPTY.TXT", "\\\\NODE2\\D:\\IN\\EMPTY.TXT"), 0) << text("ksfm_msg");
    EXPECT_TRUE(fs::exists(dir / "n2d/in/EMPTY.TXT"));
    EXPECT_EQ(kstest::read_file(dir / "n2d/in/EMPTY.TXT"), "");
    EXPECT_EQ(fire("copy", "C:\\OUT\\FULL.TXT", "\\\\NODE2\\D:\\IN\\FULL.TXT"), 0) << text("ksfm_msg");
    EXPECT_EQ(kstest::read_file(dir / "n2d/in/FULL.TXT"), Full);

    // Wildcards both ways, the destination directory without its backslash.
    EXPECT_EQ(fire("copy", "\\\\NODE2\\C:\\LOGS\\*.LOG", "C:\\GOT"), 0) << text("ksfm_msg");
    EXPECT_EQ(names_in(dir / "n1c/got"), (std::vector<std::string>{"a.log", "b.log"}));
    EXPECT_EQ(kstest::read_file(dir / "n1c/got/b.log"), "B");
    EXPECT_EQ(fire("copy", "C:\\OUT\\*.TXT", "\\\\NODE2\\D:\\WILD"), 0) << text("ksfm_msg");
    EXPECT_EQ(names_in(dir / "n2d/wild"), (std::vector<std::string>{"empty.txt", "full.txt", "two.txt"}));
    EXPECT_EQ(kstest::read_file(dir / "n2d/wild/two.txt"), "second\r\n");
    EXPECT_EQ(kstest::read_file(dir / "n2d/wild/full.txt"), Full);

    // A pattern the server matches with nothing: an empty name list.
    EXPECT_EQ(fire("copy", "\\\\NODE2\\C:\\LOGS\\*.NONE", "C:\\GOT\\"), 0) << text("ksfm_msg");
    EXPECT_EQ(names_in(dir / "n1c/got").size(), 2u);

    // Failures: a remote file that is not there, a local file that is not
    // there (nothing sent), a local destination that cannot be created.
    EXPECT_EQ(fire("copy", "\\\\NODE2\\C:\\DATA\\NONE.TXT", "C:\\IN\\NONE.TXT"), 5);
    EXPECT_EQ(fire("copy", "C:\\OUT\\NONE.TXT", "\\\\NODE2\\D:\\IN\\NONE.TXT"), 12);
    EXPECT_EQ(text("ksfm_msg"), report("CANTOPEN", "C:\\OUT\\NONE.TXT"));
    EXPECT_EQ(fire("copy", "\\\\NODE2\\C:\\DATA\\FULL.BIN", "C:\\NODIR\\FULL.BIN"), 14);
    EXPECT_EQ(text("ksfm_msg"), report("CANTOPEN", "C:\\NODIR\\FULL.BIN"));
    EXPECT_FALSE(fs::exists(dir / "n2d/in/NONE.TXT"));
}

TEST_F(RealServer, DeleteRenameAndDisk) {
    make(dir / "n2c/data/gone.txt", "x");
    make(dir / "n2c/data/old.txt", "old");
    make(dir / "n2c/data/taken.txt", "taken");
    start_server();
    start_ksfm();

    EXPECT_EQ(fire("del", "\\\\NODE2\\C:\\DATA\\GONE.TXT"), 0) << text("ksfm_msg");
    EXPECT_FALSE(fs::exists(dir / "n2c/data/gone.txt"));
    // Refused: ended at once with the hang-up (no wait for a ready signal
    // that does not come), so the command completes well within the limit.
    EXPECT_EQ(fire("del", "\\\\NODE2\\C:\\DATA\\GONE.TXT"), 5);

    EXPECT_EQ(fire("ren", "\\\\NODE2\\C:\\DATA\\OLD.TXT", "\\\\NODE2\\C:\\DATA\\NEW.TXT"), 0) << text("ksfm_msg");
    EXPECT_EQ(kstest::read_file(dir / "n2c/data/NEW.TXT"), "old");
    EXPECT_FALSE(fs::exists(dir / "n2c/data/old.txt"));
    EXPECT_EQ(fire("ren", "\\\\NODE2\\C:\\DATA\\NEW.TXT", "\\\\NODE2\\C:\\DATA\\TAKEN.TXT"), 5);
    EXPECT_EQ(kstest::read_file(dir / "n2c/data/taken.txt"), "taken");

    EXPECT_EQ(fire("disk", "\\\\NODE2\\C"), 0) << text("ksfm_msg");
    std::string out = output("ksfm.out");
    EXPECT_NE(out.find(" bytes free ("), std::string::npos) << out;
}

TEST_F(RealServer, ListingAndTypeInTheDisplay) {
    make(dir / "n2c/list/a.txt", "12345");
    make(dir / "n2c/list/b.dat", std::string(1200, 'b'));
    make(dir / "n2c/text/five.txt", "line1\r\nline2\r\nline3\r\nline4\r\nline5\r\n");
    fs::create_directories(dir / "n2c/void");
    start_server();
    start_ksfm();

    EXPECT_EQ(fire("dir", "\\\\NODE2\\C:\\LIST\\*.*"), 0) << text("ksfm_msg");
    auto dl = lines("dl", 3);
    EXPECT_EQ(dl[2].substr(0, 58), pad("a txt") + "        5") << dl[2];

    // A pattern that matches nothing: no line; the window shows blanks.
    set("dl1", "old");
    EXPECT_EQ(fire("dir", "\\\\NODE2\\C:\\LIST\\*.NONE"), 2);   // the server's "nothing matched"
    EXPECT_EQ(lines("dl", 3), (std::vector<std::string>{"", "", ""}));

    set("type_pos", "0");
    EXPECT_EQ(fire("type", "\\\\NODE2\\C:\\TEXT\\FIVE.TXT"), 0) << text("ksfm_msg");
    EXPECT_EQ(lines("tl", 3), (std::vector<std::string>{"line1", "line2", "line3"}));
}

TEST_F(RealServer, PrintAllThreeWays) {
    make(dir / "n2c/prn/a.txt", "page A");
    make(dir / "n2c/prn/b.txt", "page B");
    make(dir / "n1c/out/c.txt", "page C");
    make(dir / "n1c/out/d.txt", "page D");
    start_server();
    start_ksfm();

    // Two files of NODE2 printed here: each spooled from the one temporary file.
    EXPECT_EQ(fire("prt", "\\\\NODE2\\C:\\PRN\\*.TXT", "1"), 0) << text("ksfm_msg");
    EXPECT_EQ(names_in(dir / "printed1/1"), (std::vector<std::string>{"000001-ksfm.tmp", "000002-ksfm.tmp"}));
    EXPECT_EQ(kstest::read_file(dir / "printed1/1/000001-ksfm.tmp"), "page A");
    EXPECT_EQ(kstest::read_file(dir / "printed1/1/000002-ksfm.tmp"), "page B");

    // The spooler here refuses (its printer's directory cannot be made):
    // the print is not counted as done.
    make(dir / "printed1/7", "in the way");
    EXPECT_EQ(fire("prt", "\\\\NODE2\\C:\\PRN\\A.TXT", "7"), 12);
    std::string spool_file = app1 + "/NODE1/shared/operator/spool/ksfm.tmp";
    std::replace(spool_file.begin(), spool_file.end(), '/', '\\');   // the system's form of the path
    EXPECT_EQ(text("ksfm_msg"), report("NOPRINT", spool_file));

    // Files of this node printed on NODE2, and a file of NODE2 printed there.
    EXPECT_EQ(fire("prt", "C:\\OUT\\*.TXT", "\\\\NODE2\\LPT:2"), 0) << text("ksfm_msg");
    EXPECT_EQ(names_in(dir / "printed2/2").size(), 2u);
    EXPECT_EQ(fire("prt", "\\\\NODE2\\C:\\PRN\\A.TXT", "\\\\NODE2\\3"), 0) << text("ksfm_msg");
    EXPECT_EQ(names_in(dir / "printed2/3").size(), 1u);

    // An empty list from NODE2: nothing spooled here; the server's status
    // (its source matched nothing) is the result.
    EXPECT_EQ(fire("prt", "\\\\NODE2\\C:\\PRN\\*.NONE", "1"), 12);
    EXPECT_EQ(names_in(dir / "printed1/1").size(), 2u);

    // Nothing to print here: no local file matches; the list still ends and
    // the server's status is read.
    EXPECT_EQ(fire("prt", "C:\\OUT\\*.NONE", "\\\\NODE2\\2"), 12);
    EXPECT_EQ(text("ksfm_msg"), report("FILENF", "C:/OUT/*.NONE"));
    EXPECT_EQ(names_in(dir / "printed2/2").size(), 2u);
    EXPECT_EQ(names_in(dir / "printed1/1").size(), 2u);
}

}  // namespace
