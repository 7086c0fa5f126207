// --submit against a ranking server that stands in for the real one, in this process on
// 127.0.0.1: what is sent, and what each of the server's answers makes the game say.
#include <gtest/gtest.h>

#include "tests/temp_folder.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <nlohmann/json.hpp>

#include "game/game.h"
#include "game/session.h"
#include "game/submit.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// A recording the game takes for one (format, version, checks); the stand-in never plays it.
std::string Recording() {
    // The version comes from GameVersion, so the text still counts as a recording of this build
    // when that constant changes.
    return "tumblerun-replay 2 tumblerun " + std::string(GameVersion) +
           "\n1 loaded 0 0 0 0 0 0 0 0 0 0\n30 +Z\n31 -Z\n400 end escape\n";
}

// The server: each answer to POST .../api/runs, then to each GET of the run, from a script.
struct StandIn {
    using Answer = std::function<void(httplib::Response&)>;
    // Held through the base class so that a test can hand in an SSLServer. It is declared before
    // `server`, because members are initialised in declaration order and the reference is bound to
    // what this pointer holds.
    std::unique_ptr<httplib::Server> owned;
    httplib::Server& server;
    std::thread thread;
    int port = 0;
    // Guards the script and both logs: the two handlers run on the server's pool threads, not on
    // the test's thread.
    std::mutex mutex;
    // Set after construction and before Submit. The server already listens by then, but no client
    // knows its port yet. An empty std::function would throw when called.
    Answer posted;
    // Must hold at least one answer before a GET arrives, since the handler computes `size() - 1`.
    std::vector<Answer> statuses;  // the last one is given again and again
    std::vector<std::string> bodies;
    // Paths of the POST and the GETs together, in order of arrival: the POST is at index 0 and the
    // polls follow.
    std::vector<std::string> paths;

    // `prefix` goes before both routes, so a test can put the server under a path such as /board.
    // The routes are registered before the thread starts to listen.
    explicit StandIn(const std::string& prefix, std::unique_ptr<httplib::Server> given = std::make_unique<httplib::Server>())
        : owned(std::move(given)), server(*owned) {
        // Two threads answer: one a core (the library's default) would each reserve a heap arena
        // and a stack, more than the tests' limit on address space leaves a process.
        server.new_task_queue = [] { return new httplib::ThreadPool(2); };
        // Both handlers log the request before they answer it, so once the client has its reply
        // the test finds the request in the logs.
        server.Post(prefix + "/api/runs", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard<std::mutex> lock(mutex);
            bodies.push_back(request.body);
            paths.push_back(request.path);
            posted(response);
        });
        // `\w+` takes a numeric run id such as 7 as well as a textual one such as r7.
        server.Get(prefix + R"(/api/runs/(\w+))", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard<std::mutex> lock(mutex);
            paths.push_back(request.path);
            // How many GETs came before this one: the log already holds the POST and this request.
            // At the first GET the size is 2 and `asked` is 0. With three scripted answers the
            // fourth GET has `asked` 3, and min(3, 2) gives the last one again.
            const size_t asked = paths.size() - 2;
            statuses[std::min(asked, statuses.size() - 1)](response);
        });
        // Listening once bound: a connection waits in the queue until the loop below takes it.
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
    }
    // stop() makes listen_after_bind return; without it join() would wait forever. The join has to
    // happen before the members go, because the thread uses the server, and destroying a joinable
    // std::thread ends the process.
    ~StandIn() {
        server.stop();
        thread.join();
    }
};

// Builds an answer that can be given many times: the closure holds its own copy of `body`. Of
// `retryAfter` it copies only the pointer, so pass a string literal or something else that
// outlives the server.
StandIn::Answer JsonAnswer(int status, Json body, const char* retryAfter = nullptr) {
    return [=](httplib::Response& response) {
        response.status = status;
        if (retryAfter) response.set_header("Retry-After", retryAfter);
        response.set_content(body.dump(), "application/json");
    };
}

// A 200 answer to a poll: the three base fields, then those of `more`, which win where a key is
// the same. RunStatus("ranked", {{"rank", 3}}) gives id, name, status and rank. The id is 7 even
// in the test whose run was accepted as r7.
StandIn::Answer RunStatus(const char* status, Json more = Json::object()) {
    Json body = {{"id", 7}, {"name", "Ann"}, {"status", status}};
    body.update(more);
    return JsonAnswer(200, body);
}

// Takes over `file` and closes it, which also deletes it, as it comes from tmpfile(). The rewind
// is needed because the writer left the position at the end, and because a stream must be
// repositioned between writing and reading.
std::string ReadAll(FILE* file) {
    std::rewind(file);
    std::string text;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    std::fclose(file);
    return text;
}

struct Said {
    // Starts at a value that none of the tests expects, so a status that was never set cannot pass
    // for a result.
    int status = -1;
    std::string out, err;
};

// Calls SubmitRecording in this process, with temporary files in place of the two output streams,
// and returns its status and both texts. The player is Ann in every test, which is what the
// comparison of the sent JSON relies on.
Said Submit(const std::string& url, const std::string& replayPath, double deadlineSeconds = 60) {
    SubmitTimes times;
    times.deadlineSeconds = deadlineSeconds;
    // A short pause between polls, so a script of several statuses is played through in a fraction
    // of a second.
    times.pollSeconds = 0.01;
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    Said said;
    said.status = SubmitRecording(url, "Ann", replayPath, times, out, err);
    said.out = ReadAll(out);
    said.err = ReadAll(err);
    return said;
}

struct Folder {
    // Must stay above `recording`, whose initialiser uses it.
    fs::path path = MakeScratchFolder("tumblerun-submit-");
    fs::path recording = path / "last.replay";
    // The stream is a temporary: it is closed at the end of this statement, so the whole recording
    // is on disk before a test hands over its path.
    Folder() { std::ofstream(recording, std::ios::binary) << Recording(); }
    // Removes the whole folder, and with it whatever a test added, such as score.dat.
    ~Folder() { fs::remove_all(path); }
};

// Each case gets a fresh folder and a fresh server, so logs and script positions never carry over.
// The case sets the script, submits once, then compares the status, the texts and the requests
// that arrived.
TEST(Submit, EachAnswerOfTheServerIsSaid) {
    const StandIn::Answer accepted = JsonAnswer(202, {{"id", 7}, {"status", "queued"}, {"url", "/api/runs/7"}});
    struct Case {
        const char* name;
        StandIn::Answer posted;
        std::vector<StandIn::Answer> statuses;
        int status;
        // Searched for as a part of the output. An empty string is found at position 0 of any
        // text, so "" demands nothing of that stream; the same holds for `err`.
        const char* out;  // a line the program says, on standard output
        const char* err;  // and on standard error
    };
    // Only a ranked run ends with 0; a rejection, a refused POST and a vanished run end with 1.
    // "of 57" is expected just where the status carries a total. Cases refused at the POST still
    // list one status, which keeps the GET handler's index valid.
    const Case cases[] = {
        {"queued, verifying, then ranked", accepted,
         {RunStatus("queued"), RunStatus("verifying"), RunStatus("ranked", {{"rank", 3}, {"score", 3321}, {"passes", 3716}})}, 0,
         "Ranked 3rd with 3321\n", ""},
        {"ranked among others", accepted, {RunStatus("ranked", {{"rank", 22}, {"total", 57}, {"score", 10}})}, 0,
         "Ranked 22nd of 57 with 10\n", ""},
        {"rejected", accepted,
         {RunStatus("queued"), RunStatus("rejected", {{"code", "differs"}, {"reason", "pass 12 differs: the field 'player' differs"}})},
         1, "Rejected: pass 12 differs: the field 'player' differs (differs)\n", ""},
        {"a bad name", JsonAnswer(400, {{"error", "a name is 1 to 24 characters"}, {"code", "bad-name"}}), {RunStatus("queued")},
         1, "", "HTTP 400: a name is 1 to 24 characters (bad-name); the run was not taken"},
        {"too many runs", JsonAnswer(429, {{"error", "too many runs from this address"}, {"code", "rate-limited"}}, "30"),
         {RunStatus("queued")}, 1, "", "HTTP 429: too many runs from this address (rate-limited); try again in 30 seconds"},
        {"no JSON in an error", [](httplib::Response& r) { r.status = 503; r.set_content("<html>down</html>", "text/html"); },
         {RunStatus("queued")}, 1, "", "the ranking server answered HTTP 503; the run was not taken"},
        {"an answer without a run", JsonAnswer(202, {{"status", "queued"}}), {RunStatus("queued")}, 1, "",
         "gave no run number"},
        {"a run that disappears", accepted, {JsonAnswer(404, {{"error", "no such run"}, {"code", "not-found"}})}, 1, "",
         "HTTP 404: no such run (not-found) when asked about run 7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        StandIn board("/board");
        // bind_to_any_port returns a negative number when it finds no port.
        ASSERT_GT(board.port, 0);
        board.posted = c.posted;
        board.statuses = c.statuses;
        // The address ends in a slash here while the routes lie under "/board", so the path check
        // below also proves that the slash is not doubled.
        const Said said = Submit("http://127.0.0.1:" + std::to_string(board.port) + "/board/", folder.recording.string());
        EXPECT_EQ(said.status, c.status) << said.out << said.err;
        EXPECT_NE(said.out.find(c.out), std::string::npos) << said.out;
        EXPECT_NE(said.err.find(c.err), std::string::npos) << said.err;
        // What was sent: the name and the file as it is, to the path under the address.
        ASSERT_FALSE(board.bodies.empty());
        EXPECT_EQ(board.paths[0], "/board/api/runs");
        const Json sent = Json::parse(board.bodies[0]);
        // Compares the whole object, so an extra field would fail as well as a changed byte or
        // line break in the recording.
        EXPECT_EQ(sent, (Json{{"name", "Ann"}, {"replay", Recording()}}));
        // A ranked run was learnt from a poll, so the last request must be a GET, for the id 7
        // that the POST's answer gave.
        if (c.status == 0) {
            EXPECT_EQ(board.paths.back(), "/board/api/runs/7");
        }
    }
}

// The run stays queued for good: with a pause of 0.01 seconds and a deadline of 0.2, the client
// polls repeatedly before it gives up.
TEST(Submit, NoVerdictInTimeIsSaid) {
    Folder folder;
    StandIn board("");
    // The id is a string here and a number in the other tests; both must work. The answer has no
    // url either, so the address in the expected message has to be made from the server's address
    // and this id.
    board.posted = JsonAnswer(202, {{"id", "r7"}, {"status", "queued"}});
    board.statuses = {RunStatus("queued")};
    const Said said = Submit("http://127.0.0.1:" + std::to_string(board.port), folder.recording.string(), 0.2);
    EXPECT_EQ(said.status, 1);
    EXPECT_NE(said.err.find("no verdict within 0.2 seconds: the run is still queued; its verdict will be at http://127.0.0.1:" +
                            std::to_string(board.port) + "/api/runs/r7"),
              std::string::npos)
        << said.err;
}

// A certificate for 127.0.0.1 that no authority signed but its own key.
struct SelfSigned {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    SelfSigned() {
        // The field counts from zero: 2 stands for X.509 version 3.
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
        X509_set_pubkey(certificate, key);
        X509_NAME* name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        // Issuer and subject are the same name, so no chain leads from here to an authority.
        X509_set_issuer_name(certificate, name);
        // Comes last because the signature covers all the fields set above; a later change would
        // make it invalid.
        X509_sign(certificate, key, EVP_sha256());
    }
    ~SelfSigned() {
        // The certificate holds its own reference to the key from X509_set_pubkey, so each of the
        // two is released once here.
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
};

// Over https the server's certificate is checked before anything is sent.
TEST(Submit, AServerWhoseCertificateNoOneSignedGetsNothing) {
    Folder folder;
    // Declared before `board`, so the server that uses the certificate and key is destroyed first.
    SelfSigned own;
    ASSERT_NE(own.key, nullptr);
    StandIn board("", std::make_unique<httplib::SSLServer>(own.certificate, own.key));
    // False when the TLS context could not be set up with this certificate and key; the failure
    // below would then have another cause.
    ASSERT_TRUE(board.server.is_valid());
    board.posted = JsonAnswer(202, {{"id", 7}, {"status", "queued"}});
    // A script that would succeed: if the client sent the run in spite of the certificate, it
    // would end with 0 and a ranking on standard output, and the checks below would fail.
    board.statuses = {RunStatus("ranked", {{"rank", 1}, {"score", 1}})};
    const std::string url = "https://127.0.0.1:" + std::to_string(board.port);
    const Said said = Submit(url, folder.recording.string());
    EXPECT_EQ(said.status, 1);
    EXPECT_EQ(said.out, "");
    EXPECT_NE(said.err.find("cannot reach the ranking server at " + url + ": its certificate could not be verified"),
              std::string::npos)
        << said.err;
    // The POST handler never ran, so neither the name nor the recording was handed over.
    EXPECT_TRUE(board.bodies.empty());
}

// Nothing to send, or no one to send it to.
TEST(Submit, NothingSentIsSaid) {
    Folder folder;
    // A file that exists and can be read but does not begin with the header of a recording.
    std::ofstream(folder.path / "score.dat", std::ios::binary) << std::string(40, '\0');
    // A port that is bound and not listening refuses every connection, and no other program
    // can take it meanwhile.
    const int held = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(held, 0);
    // The zeroed port asks bind() for any free one; getsockname() then writes the chosen port back
    // into `address`.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(getsockname(held, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // sin_port is in network byte order, so it is converted before it is printed.
    const std::string closed = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    struct Case {
        const char* name;
        std::string url;
        fs::path replay;
        int status;
        std::string err;
    };
    // The first two cases name the closed port and still expect a message about the file, so the
    // file must be examined before a connection is tried. An unusable address gives 2, everything
    // else 1.
    const Case cases[] = {
        {"no such file", closed, folder.path / "none.replay", 1, "there is no recording " + (folder.path / "none.replay").string()},
        {"no recording", closed, folder.path / "score.dat", 1, "is no recording a ranking can check"},
        {"no server", closed, folder.recording, 1, "cannot reach the ranking server at " + closed + ": no connection"},
        {"no address", "ftp://127.0.0.1", folder.recording, 2, "is not the address of a ranking server"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Said said = Submit(c.url, c.replay.string());
        EXPECT_EQ(said.status, c.status);
        EXPECT_EQ(said.out, "");
        EXPECT_NE(said.err.find(c.err), std::string::npos) << said.err;
    }
    // Released only after the last case, since the open socket is what reserves the port.
    close(held);
}

TEST(Submit, TheCommandLineTakesARunToSendAndNothingElse) {
    struct Good {
        std::vector<const char*> arguments;
        const char* url;
        const char* name;
        const char* replay;
    };
    // Covers "--submit URL" and "--submit=URL", the options in either order, and spaces trimmed
    // from the name: " Ann Lee " becomes "Ann Lee". Without a file the replay stays empty.
    const Good good[] = {
        {{"tumblerun", "--submit", "http://127.0.0.1:8080", "--name", "Ann"}, "http://127.0.0.1:8080", "Ann", ""},
        {{"tumblerun", "--name= Ann Lee ", "--submit=https://board.example.org", "best.txt"},
         "https://board.example.org", "Ann Lee", "best.txt"},
        {{"tumblerun", "--submit", "http://h", "runs/best.txt", "--name", "Ann"}, "http://h", "Ann", "runs/best.txt"},
    };
    for (const Good& c : good) {
        SCOPED_TRACE(c.arguments[1]);
        Options options;
        std::string error;
        // Stops the test on failure, as the options would mean nothing afterwards.
        ASSERT_TRUE(ParseCommandLine(static_cast<int>(c.arguments.size()), c.arguments.data(), options, error)) << error;
        EXPECT_EQ(options.submitUrl, c.url);
        EXPECT_EQ(options.submitName, c.name);
        EXPECT_EQ(options.submitReplay, c.replay);
    }
    struct Bad {
        std::vector<const char*> arguments;
        const char* error;
    };
    // A bare argument is a recording only after --submit, and only once: "best.txt" in front of it
    // is refused, and of "a.txt b.txt" the second is.
    const Bad bad[] = {
        {{"tumblerun", "--submit", "http://h"}, "--submit needs --name NAME"},
        {{"tumblerun", "--name", "Ann"}, "--name goes with --submit URL"},
        {{"tumblerun", "--submit"}, "--submit needs the ranking server's address"},
        {{"tumblerun", "--submit", "gopher://h", "--name", "Ann"}, "--submit: 'gopher://h' is not the address"},
        {{"tumblerun", "--submit", "http://h", "--name", ""}, "--name: a name is 1 to 24 characters (this one has 0)"},
        {{"tumblerun", "--submit", "http://h", "--name", "Ann", "a.txt", "b.txt"}, "unknown option 'b.txt'"},
        {{"tumblerun", "best.txt", "--submit", "http://h", "--name", "Ann"}, "unknown option 'best.txt'"},
        {{"tumblerun", "--submit", "http://h", "--name", "Ann", "--record", "r.txt"},
         "--submit sends a recording and plays nothing: it takes no --record"},
        {{"tumblerun", "--submit", "http://h", "--name", "Ann", "--headless", "--frames", "5"},
         "--submit sends a recording and plays nothing: it takes no --headless"},
    };
    for (const Bad& c : bad) {
        SCOPED_TRACE(c.error);
        Options options;
        std::string error;
        EXPECT_FALSE(ParseCommandLine(static_cast<int>(c.arguments.size()), c.arguments.data(), options, error));
        // rfind with position 0 looks only at the start, so the message must begin with the
        // expected text and may go on after it.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}

TEST(Submit, AddressesAndNamesAreCheckedBeforeAnythingIsSent) {
    struct AddressCase {
        const char* url;
        // Serves as the expected result too: a null origin means that ParseRankingServer must
        // return false and give a reason.
        const char* origin;  // null: refused
        const char* prefix;
    };
    // The scheme is lowered, and a trailing slash is dropped from the prefix, so a lone "/" leaves
    // it empty. Ports 0 and 65536 lie just outside the accepted range. A missing host, a user, a
    // query and a space are refused.
    const AddressCase addresses[] = {
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080", ""},
        {"HTTPS://board.example.org/tumble/", "https://board.example.org", "/tumble"},
        {"http://[::1]:9/", "http://[::1]:9", ""},
        {"ftp://board.example.org", nullptr, nullptr},
        {"board.example.org", nullptr, nullptr},
        {"http://", nullptr, nullptr},
        {"http://host:0", nullptr, nullptr},
        {"http://host:65536", nullptr, nullptr},
        {"http://host:", nullptr, nullptr},
        {"http://user@host", nullptr, nullptr},
        {"http://host/?a=1", nullptr, nullptr},
        {"http://ho st", nullptr, nullptr},
    };
    for (const AddressCase& c : addresses) {
        SCOPED_TRACE(c.url);
        RankingServer server;
        std::string error;
        EXPECT_EQ(ParseRankingServer(c.url, server, error), c.origin != nullptr) << error;
        if (c.origin) {
            EXPECT_EQ(server.origin, c.origin);
            EXPECT_EQ(server.prefix, c.prefix);
        } else {
            EXPECT_NE(error, "");
        }
    }
    struct NameCase {
        std::string name;
        const char* taken;  // null: refused
    };
    // Length is counted in characters after trimming: the two kana take six bytes and count as
    // two, 24 letters pass, 25 do not, and three spaces leave nothing. Control characters and
    // malformed UTF-8 are refused.
    const NameCase names[] = {
        {"Ann", "Ann"},
        {"  Ann Lee\t", "Ann Lee"},
        {"\xe3\x81\x82\xe3\x81\x84", "\xe3\x81\x82\xe3\x81\x84"},  // two kana: two characters
        {std::string(24, 'x'), "xxxxxxxxxxxxxxxxxxxxxxxx"},
        {std::string(25, 'x'), nullptr},
        {"", nullptr},
        {"   ", nullptr},
        {"a\x01" "b", nullptr},
        {"\xc3", nullptr},
        {"\xc0\xaf", nullptr},  // an overlong '/'
        {"\xed\xa0\x80", nullptr},  // a surrogate
    };
    for (const NameCase& c : names) {
        SCOPED_TRACE(c.name);
        std::string taken, error;
        EXPECT_EQ(CheckPlayerName(c.name, taken, error), c.taken != nullptr) << error;
        if (c.taken) {
            EXPECT_EQ(taken, c.taken);
        }
    }
    // The last digit decides the ending, except for 11, 12 and 13 in the last two digits: 21 gives
    // 21st and 102 gives 102nd, but 111 gives 111th.
    EXPECT_EQ(Ordinal(1) + Ordinal(2) + Ordinal(3) + Ordinal(4) + Ordinal(11) + Ordinal(12) + Ordinal(13) + Ordinal(21) +
                  Ordinal(102) + Ordinal(111),
              "1st2nd3rd4th11th12th13th21st102nd111th");
}

}  // namespace
