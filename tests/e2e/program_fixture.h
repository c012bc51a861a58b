/*
 * Spawns the program under test as a child process and gives each test a prepared place to run it.
 * The fixture writes a settings file that points the lookups at its own TLS server, and this has
 * to happen before the program is started. From then on test and child meet only through that
 * file, the server, signals and a shared log. The child's end is collected once and remembered,
 * and dropping its handle kills a child that has not been seen to end.
 */
#pragma once

// Starts the real program the way a desktop session does, against a TLS server on loopback.
// Runs inside tests/support/run-in-session.sh: its own XDG folders, session bus and display.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/qt/qt_settings_store.h"
#include "tests/curl/tls_test_server.h"
#include "tests/support/event_loop.h"

extern char** environ;

namespace tobrel::e2e {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::TestCertificate;
using test::TestReply;
using test::TlsTestServer;

inline const std::string kGermanFlag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
inline const std::string kAnswer =
    R"({"ip":"192.0.2.7","success":true,"type":"IPv4","country":"Germany","country_code":"DE"})";

using test::waitUntil;

class Program {
  public:
    Program(const std::vector<std::string>& extraEnvironment, const std::string& logPath,
            std::vector<std::string> arguments = {}) {
        // The extra entries come before the inherited ones, so a getenv that scans from the front
        // finds the test's value when a name occurs twice.
        std::vector<std::string> environment(extraEnvironment);
        for (char** variable = environ; *variable; ++variable) {
            environment.emplace_back(*variable);
        }
        // Pointers are taken only now that the vector has stopped growing: a reallocation would
        // move the strings and leave the pointers dangling.
        std::vector<char*> envp;
        for (auto& text : environment) {
            envp.push_back(text.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Appending lets several programs started by one test share the log without erasing each
        // other's lines.
        posix_spawn_file_actions_addopen(&actions, 2, logPath.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        std::string program = TOBREL_PROGRAM;
        std::vector<char*> argv{program.data()};
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
            pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        // With a status recorded the child is already reaped and its pid may belong to another
        // process, so it must not be signalled.
        if (pid > 0 && !status) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    bool running() { return pid > 0 && !exitStatus(0ms); }

    // The exit status once the program has ended within `timeout`; -1 for a signal.
    std::optional<int> exitStatus(std::chrono::milliseconds timeout) {
        waitUntil(
            [this] {
                // A child can be reaped only once, so later calls answer from the stored status
                // instead of asking waitpid again.
                if (status) {
                    return true;
                }
                int raw = 0;
                if (waitpid(pid, &raw, WNOHANG) == pid) {
                    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
                }
                return status.has_value();
            },
            timeout);
        return status;
    }

    void signal(int number) { kill(pid, number); }
    pid_t id() const { return pid; }

  private:
    pid_t pid = -1;
    std::optional<int> status;
};

class ProgramTest : public ::testing::Test {
  protected:
    // Must stay above the server, which is constructed from it: members are initialised in
    // declaration order.
    TestCertificate certificate;
    TlsTestServer server{certificate};
    std::string configPath;
    std::string logPath;

    void SetUp() override {
        const char* config = std::getenv("XDG_CONFIG_HOME");
        ASSERT_NE(config, nullptr) << "run this inside run-in-session.sh";
        configPath = std::string(config) + "/tobrel/tobrel.conf";
        std::filesystem::remove(configPath);
        logPath = std::string(config) + "/program.log";
        std::filesystem::remove(logPath);  // each test reads only what its own programs said
        server.route("/cdn-cgi/trace", TestReply::ok("fl=1\nip=192.0.2.7\n"));
        QtSettingsStore store(configPath);
        store.set("pingTarget", "127.0.0.1");
        store.set("traceEndpoints", server.url("/cdn-cgi/trace"));
        store.set("geolocationEndpoint", server.url("/"));
    }

    // Opens the settings file anew on each call, because another process writes it.
    std::optional<std::string> stored(const std::string& key) const {
        return QtSettingsStore(configPath).string(key);
    }

    std::unique_ptr<Program> start(std::vector<std::string> environment = {},
                                   std::vector<std::string> arguments = {}) {
        // Makes OpenSSL in the child accept the test server's certificate.
        environment.push_back("SSL_CERT_FILE=" + certificate.certificatePath());
        return std::make_unique<Program>(environment, logPath, std::move(arguments));
    }

    // Gives an empty string when no program has created the log yet.
    std::string log() const {
        std::ifstream in(logPath);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

}  // namespace tobrel::e2e
