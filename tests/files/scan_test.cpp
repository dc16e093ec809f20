// The directory-scanning primitives of the local operations: the wildcard
// test, the file-name part of a path, the search state and name lists.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "localops/localops.h"
#include "tests/testlib/testlib.h"

namespace {

TEST(Scan, WildAndLastComponent) {
    // has_wild reports 1 when '*' or '?' appears anywhere in the text, and 0 otherwise, the empty
    // string included.
    EXPECT_EQ(has_wild("C:\\d\\*.txt"), 1);
    EXPECT_EQ(has_wild("a?"), 1);
    EXPECT_EQ(has_wild("C:\\d\\x.txt"), 0);
    EXPECT_EQ(has_wild(""), 0);
    struct last_case {
        const char* path;
        const char* last;
    } cases[] = {{"C:\\d\\x.txt", "x.txt"}, {"C:x", "x"},          {"a/b/c", "c"},
                 {"[A.B]F.DAT", "F.DAT"},   {"plain", "plain"},     {"C:\\d\\", ""}};
    // The last component starts after the last '\', '/', ':' or ']'; a trailing separator leaves
    // "".
    for (const auto& c : cases) EXPECT_STREQ(last_component(c.path), c.last) << c.path;
    char buf[] = "C:\\d\\old";
    // The result points into the caller's own buffer: "C:\d\" is 5 characters, so "old" starts at
    // buf + 5.
    EXPECT_EQ(last_component(buf), buf + 5);
}

TEST(Scan, FindWalksTheSortedEntries) {
    kstest::TempDir tmp;
    setenv("KSDRIVES", ("L=" + tmp.path()).c_str(), 1);
    mkdir((tmp / "logs").c_str(), 0755);
    kstest::write_file(tmp / "logs/B.TXT", "12345");
    kstest::write_file(tmp / "logs/a.txt", "");
    kstest::write_file(tmp / "logs/.h.txt", "");
    mkdir((tmp / "logs/dir.txt").c_str(), 0755);

    // find_ptr owns the search. The listing includes names with a leading dot and directories, and
    // is_plain_file leaves out ".h.txt" and "dir.txt".
    find_ptr fs(find_first("L:\\LOGS\\*.TXT"));
    ASSERT_TRUE(fs);
    std::vector<std::string> plain, all;
    do {
        all.push_back(fs->name);
        if (is_plain_file(fs.get())) plain.push_back(fs->name);
        if (std::string(fs->name) == "B.TXT") {
            EXPECT_EQ(fs->size, 5u);
        }
    } while (find_next(fs.get()) == 0);
    // Once the walk has ended, a further call keeps returning FL_NOMORE.
    EXPECT_EQ(find_next(fs.get()), FL_NOMORE);
    EXPECT_EQ(all, (std::vector<std::string>{".h.txt", "a.txt", "B.TXT", "dir.txt"}));
    EXPECT_EQ(plain, (std::vector<std::string>{"a.txt", "B.TXT"}));
    EXPECT_EQ(find_first("L:\\LOGS\\*.none"), nullptr);
    EXPECT_EQ(find_first("L:\\missing\\*.*"), nullptr);
    // A null search is accepted by find_close.
    find_close(nullptr);
    unsetenv("KSDRIVES");
}

TEST(Scan, NameListKeepsOrderAndCutsAt127) {
    name_list* head = nullptr;
    std::string longname(200, 'n');
    ASSERT_NE(name_list_add(&head, "first"), nullptr);
    name_list* second = name_list_add(&head, longname.c_str());
    ASSERT_NE(second, nullptr);
    ASSERT_NE(name_list_add(&head, "third"), nullptr);
    EXPECT_STREQ(head->name, "first");
    EXPECT_EQ(head->next, second);
    // A name longer than 127 characters keeps its first 127; here 200 becomes 127.
    EXPECT_EQ(std::string(second->name), longname.substr(0, 127));
    EXPECT_STREQ(second->next->name, "third");
    EXPECT_EQ(second->next->next, nullptr);
    // Popping gives back the node after the head, which is now the new head.
    head = name_list_pop(head);
    EXPECT_EQ(head, second);
    name_list_free(head);
    // A null list pointer makes name_list_add return null.
    EXPECT_EQ(name_list_add(nullptr, "x"), nullptr);
}

}  // namespace
