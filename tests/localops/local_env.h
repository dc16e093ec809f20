// The fixture of the local-operation tests: a tag file with the task's own
// status and message tags, this process registered as the task, the
// installation's message texts, the transfer buffer, and a drive tree
// (C: and D:) in a temporary directory.
#pragma once
#include "KSFMLib/ksfmlib.h"
#include "localops/localops.h"
#include "platform/base/base.h"
#include "support/support.h"
#include "task/task.h"
#include "tests/testlib/testlib.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

class LocalOps : public ::testing::Test {
protected:
    void SetUp() override {
        std::string defs = "env KSAPP " + dir.path() + "/app\nenv KSDOMAIN shared\nenv KSUSER operator\n" +
                           "task KSFM status=ksfm_status message=ksfm_msg\n" +
                           "tag ksfm_status analog\ntag ksfm_msg message\n";
        char err[256] = "";
        ASSERT_EQ(kernel_db_create((dir / "tags.db").c_str(), defs.c_str(), err, sizeof err), 0) << err;
        ASSERT_EQ(kernel_db_open((dir / "tags.db").c_str()), KE_OK);
        Task.id = kernel_init_task("KSFM", "Kestrane File Manager");
        ASSERT_GT(Task.id, 0);
        (void)kernel_get_task_info(Task.id, &Task.info);
        Task.app_dir = Task.info.app_dir;
        Task.status_tag = Task.info.status_tag;
        Task.message_tag = Task.info.message_tag;

        unsetenv("KSPATH");
        setenv("KSROOT", (kstest::source_dir() + "/runtime").c_str(), 1);
        msg_init("KSFM");
        setenv("KSDRIVES", ("C=" + dir.path() + "/c,D=" + dir.path() + "/d").c_str(), 1);
        std::filesystem::create_directories(dir / "c");
        std::filesystem::create_directories(dir / "d");
        net_config_reset();
        init_net("FMC", 1);   // no net/local: local commands only, transfer buffer of 512
        ASSERT_NE(Local_buf, nullptr);
        set_status(0);
        clear_message();
    }
    void TearDown() override {
        sys_fault_clear();
        net_config_reset();
        kernel_exit_task(Task.id);
        kernel_db_reset();
        msg_reset();
        unsetenv("KSDRIVES");
    }

    std::string message() {
        char buf[KS_MSG_MAX + 1];
        msg_value v = {buf, sizeof buf, 0};
        EXPECT_EQ(ks_read(KS_TOOL, &Task.message_tag, 1, &v), 0);
        return std::string(buf, v.length);
    }
    int status() {
        int16_t v = -99;
        EXPECT_EQ(ks_read(KS_TOOL, &Task.status_tag, 1, &v), 0);
        return v;
    }
    void set_status(int16_t v) { ASSERT_EQ(kernel_write(KS_TOOL, &Task.status_tag, 1, &v), 0); }
    void clear_message() {
        char empty[1] = "";
        msg_value v = {empty, 1, 0};
        ASSERT_EQ(kernel_write(KS_TOOL, &Task.message_tag, 1, &v), 0);
    }
    // The catalogue text of key, ": " and the detail, as fm_error writes it.
    static std::string report(const char* key, const std::string& detail) {
        return std::string(msg_text(key)) + ": " + detail;
    }
    // Host path of a file on drive C: ("data/x.txt").
    std::string c(const std::string& rel) const { return dir / ("c/" + rel); }
    std::string d(const std::string& rel) const { return dir / ("d/" + rel); }
    void make(const std::string& host, const std::string& data = "") {
        std::filesystem::create_directories(std::filesystem::path(host).parent_path());
        kstest::write_file(host, data);
    }

    kstest::TempDir dir;
};
