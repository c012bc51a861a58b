// The least a refresh cycle can cost: one ping and one HTTPS GET to the geolocation server,
// nothing else. A reference for the benchmark only. It runs one cycle for each byte it reads on
// stdin and answers each with one line on stdout.
//
// usage: tobrel_floor_cycle PING_TARGET URL (SSL_CERT_FILE names the certificates to trust)

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <curl/curl.h>

extern char** environ;

namespace {

std::size_t keep(char* data, std::size_t size, std::size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

// Starts /bin/ping -c 1 -W 1 TARGET with its stdout on a pipe; gives the read end.
pid_t startPing(char* target, int& output) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char path[] = "/bin/ping";
    char count[] = "-c";
    char one[] = "1";
    char wait[] = "-W";
    char* argv[] = {path, count, one, wait, one, target, nullptr};
    // The inherited environment and LC_ALL=C, as the program gives its ping (a stand-in ping
    // reads its settings from there).
    static char locale[] = "LC_ALL=C";
    std::vector<char*> envp;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "LC_ALL=", 7) != 0) {
            envp.push_back(*entry);
        }
    }
    envp.push_back(locale);
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, path, &actions, nullptr, argv, envp.data()) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    output = out[0];
    return pid;
}

bool fetch(const char* url, const char* caFile) {
    std::string body;
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url);
    if (caFile) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, caFile);
    }
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &keep);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, static_cast<void*>(&body));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    long status = 0;
    const bool fetched = curl_easy_perform(easy) == CURLE_OK &&
                         curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
                         status == 200 && !body.empty();
    curl_easy_cleanup(easy);
    return fetched;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PING_TARGET URL\n", argv[0]);
        return 2;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const char* caFile = std::getenv("SSL_CERT_FILE");
    char command = 0;
    while (read(0, &command, 1) == 1) {
        // The ping runs while the GET is in flight, as the two jobs of a cycle do.
        int output = -1;
        const pid_t ping = startPing(argv[1], output);
        const bool fetched = fetch(argv[2], caFile);
        std::string report;
        char buffer[512];
        for (ssize_t got; output >= 0 && (got = read(output, buffer, sizeof buffer)) > 0;) {
            report.append(buffer, static_cast<std::size_t>(got));
        }
        if (output >= 0) {
            close(output);
        }
        int status = 0;
        const bool pinged = ping > 0 && waitpid(ping, &status, 0) == ping && WIFEXITED(status) &&
                            WEXITSTATUS(status) == 0 && report.find("time=") != std::string::npos;
        std::printf("%s %s\n", fetched ? "fetched" : "not-fetched", pinged ? "pinged" : "no-ping");
        std::fflush(stdout);
    }
    curl_global_cleanup();
    return 0;
}
