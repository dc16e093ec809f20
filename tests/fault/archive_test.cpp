// A command archive whose file header claims more tables than the file
// holds ends the task with the message for an unreadable archive, and no
// more: no crash, no huge allocation, exit code 0 as every fatal key.
#include "tests/fault/node.h"

namespace {

using ft::LIMIT_MS;

class DamagedArchive : public ft::Node, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(DamagedArchive, TableCountPastTheFileEndsWithReadct) {
    uint32_t count = GetParam();
    std::string bytes = {'C', 'T', 0x00, 0x03};
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(count >> (8 * i)));
    kstest::write_file(app + "/shared/ct/ksfm.ct", bytes);
    ksfm = kstest::child({kstest::program("ksfm")}, dir / "ksfm.out");
    EXPECT_EQ(ksfm.wait_exit(LIMIT_MS), 0) << ksfm_output();
    EXPECT_EQ(text("ksfm_msg"), catalogue("READCT")) << ksfm_output();
}

INSTANTIATE_TEST_SUITE_P(Fault, DamagedArchive, ::testing::Values(1000u, 0x3FFFFFFFu, 0x40000000u, 0x7FFFFFFFu));

}  // namespace
