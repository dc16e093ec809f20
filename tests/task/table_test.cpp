// The trigger list and its chains: one position per distinct tag in order
// of first appearance, new entries at the head of their chain, scroll links
// under the position tag.
#include "task/task.h"

#include <gtest/gtest.h>

namespace {

struct TableTest : ::testing::Test {
    void SetUp() override {
        cmd_table_reset();
        Cmd_table.capacity = 8;
        Cmd_table.triggers = static_cast<tag_ref*>(fm_alloc(sizeof(tag_ref) * Cmd_table.capacity));
        Cmd_table.chains = static_cast<cmd_entry**>(fm_alloc(sizeof(cmd_entry*) * Cmd_table.capacity));
    }
    void TearDown() override { cmd_table_reset(); }
    static ct_cmd_record rec(int16_t code, uint16_t trigger, uint16_t position) {
        ct_cmd_record r{};
        r.code = code;
        r.trigger = tag_ref{1, trigger};
        r.position = position ? tag_ref{1, position} : NO_TAG;
        return r;
    }
};

}  // namespace

TEST_F(TableTest, ChainsAndLinks) {
    ct_cmd_record r0 = rec(CMD_COPY, 10, 0);
    ct_cmd_record r1 = rec(CMD_DIR, 20, 10);   // its position is the first trigger
    ct_cmd_record r2 = rec(CMD_DELETE, 10, 0);
    cmd_entry* e0 = add_cmd_entry(0, &r0);
    cmd_entry* e1 = add_cmd_entry(1, &r1);
    add_scroll_link(e1, &r1);
    cmd_entry* e2 = add_cmd_entry(2, &r2);

    ASSERT_EQ(Cmd_table.count, 2);
    EXPECT_TRUE(tag_equal(Cmd_table.triggers[0], tag_ref{1, 10}));
    EXPECT_TRUE(tag_equal(Cmd_table.triggers[1], tag_ref{1, 20}));
    // Tag 10: the later command first, then the link, then the first command.
    cmd_entry* c = Cmd_table.chains[0];
    ASSERT_EQ(c, e2);
    ASSERT_NE(c->next, nullptr);
    EXPECT_EQ(c->next->link, e1);
    EXPECT_EQ(c->next->index, 0);
    EXPECT_EQ(c->next->next, e0);
    EXPECT_EQ(e0->next, nullptr);
    EXPECT_EQ(Cmd_table.chains[1], e1);
    EXPECT_EQ(e1->index, 1);
    EXPECT_EQ(e1->link, nullptr);
    // Equal only when both halves are equal.
    ct_cmd_record r3 = rec(CMD_COPY, 10, 0);
    r3.trigger.type = 3;
    add_cmd_entry(3, &r3);
    EXPECT_EQ(Cmd_table.count, 3);
}

TEST(RecordTest, DecodesTheArchiveLayout) {
    uint8_t raw[CT_CMD_SIZE] = {};
    raw[CTREC_CODE] = 0xFE;  // -2
    raw[CTREC_CODE + 1] = 0xFF;
    raw[CTREC_TRIGGER] = 0x01;
    raw[CTREC_TRIGGER + 2] = 0x34;
    raw[CTREC_TRIGGER + 3] = 0x12;
    for (int k = 0; k < 4; ++k) raw[CTREC_POSITION + k] = 0xFF;
    for (int k = 0; k < CT_TEMPLATE; ++k) raw[CTREC_SOURCE + k] = 'a';  // unterminated
    raw[CTREC_DEST_TAGS + 3 * 4 + 2] = 7;
    raw[CTREC_STATUS + 2] = 9;
    ct_cmd_record r;
    ct_cmd_decode(raw, &r);
    EXPECT_EQ(r.code, -2);
    EXPECT_TRUE(tag_equal(r.trigger, tag_ref{1, 0x1234}));
    EXPECT_FALSE(tag_present(r.position));
    EXPECT_EQ(std::string(r.source), std::string(CT_TEMPLATE - 1, 'a'));
    EXPECT_EQ(r.destination_tags[3].index, 7);
    EXPECT_EQ(r.status.index, 9);
}
