// The CGI adapter: output bytes for replies and errors, the request taken
// from the environment and standard input, logging, and the program run as
// a real process.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cgi_adapter.h"
#include "kovpeer.h"
#include "test_support.h"

namespace {

// Takes ownership of f: it rewinds, since the adapter left the position at the end of what it
// wrote, reads to the end and closes, which also deletes a tmpfile. Appending by count keeps 0
// bytes in the result.
std::string slurp(FILE* f) {
  std::string s;
  rewind(f);
  char b[65536];
  for (size_t n; (n = fread(b, 1, sizeof b, f)) > 0;) s.append(b, n);
  fclose(f);
  return s;
}

// Four bytes, highest first: 6 becomes 00 00 00 06. The braces choose the list constructor, so the
// 0 bytes are kept.
std::string be(uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
// A length and then the bytes, with no terminator: "Found" becomes 00 00 00 05 followed by its
// five letters.
std::string text(const std::string& s) { return be(uint32_t(s.size())) + s; }
// QUERY_STRING for the peer's /raw route: the reply's bytes in hex.
std::string rawQuery(const std::string& reply) {
  std::string hex = "QUERY_STRING=";
  // Unsigned, because a signed 0x80 would widen to ffffff80 and, cut to the two digits that fit in
  // b, come out as ff.
  for (unsigned char c : reply) {
    char b[3];
    snprintf(b, sizeof b, "%02x", c);
    hex += b;
  }
  return hex;
}

struct Output {
  std::string out, err;
  int rc = 0;
  // The headers keep the blank line that ends them and the body starts right after it. Both need
  // that blank line to be in out, so a test that expects no output compares out itself.
  std::string headers() const { return out.substr(0, out.find("\r\n\r\n") + 4); }
  std::string body() const { return out.substr(out.find("\r\n\r\n") + 4); }
};

struct CgiTest : ::testing::Test {
  webtest::TempDir dir;
  // The test framework builds a new fixture for each test, so each has its own peer and its own
  // record of requests. SetUp keeps the test body from running when the peer did not start.
  kovpeer::Peer* peer = kovpeer::start();
  // Declared after dir, which it needs when it is initialized. The adapter finds its configuration
  // at this name plus ".cnf", and the default log is this name plus ".log".
  std::string base = dir.file("webcgi");

  void SetUp() override { ASSERT_NE(peer, nullptr); }
  void TearDown() override { kovpeer::stop(peer); }

  std::string transportLine(uint16_t port) const {
    return "Transport t " + webtest::binDir() + "/libwebtcp.so 127.0.0.1 " + std::to_string(port) + "\n";
  }
  // A port of -1 stands for the running peer's port. The transport line is written first, so rest
  // can refer to t in its Link line.
  void configure(const std::string& rest = "Link * t\n", int port = -1) {
    webtest::writeFile(base + ".cnf", transportLine(port < 0 ? kovpeer::port(peer) : uint16_t(port)) + rest);
  }

  // Runs one request in-process with the given CGI variables.
  Output run(std::vector<std::string> env, const std::string& input = "", const char* argv0 = "webcgi",
             bool withBase = true) {
    if (withBase) env.push_back("KOVWSI_BASENAME=" + base);
    // The pointers lead into the strings of env, so they are taken only after the last push_back,
    // which could move those strings. The null at the end is what stops the adapter's loops over
    // the environment.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    FILE* in = tmpfile();
    fwrite(input.data(), 1, input.size(), in);
    // Without this the adapter would start reading behind the input and find no body.
    rewind(in);
    FILE* out = tmpfile();
    FILE* err = tmpfile();
    char* argv[] = {const_cast<char*>(argv0), nullptr};
    Output o;
    o.rc = webcgiRun(1, argv, envp.data(), in, out, err);
    fclose(in);
    o.out = slurp(out);
    o.err = slurp(err);
    return o;
  }
};

TEST_F(CgiTest, RedirectWithCookieIsExactOutput) {
  configure();
  Output o = run({"PATH_INFO=/redirect", "REQUEST_METHOD=GET", "QUERY_STRING=", "CONTENT_LENGTH=0"});
  EXPECT_EQ(o.rc, 0);
  // With no status text in the reply, the status line ends right after the code, without a
  // trailing blank.
  EXPECT_EQ(o.out,
            "Status: 302\r\nLocation: /next\r\nSet-Cookie: session=abc; Path=/\r\nContent-type: text/html\r\n\r\n");
  EXPECT_EQ(o.err, "");
  Output found = run({"PATH_INFO=/status/302/Found"});
  EXPECT_EQ(found.out, "Status: 302 Found\r\nContent-type: text/plain\r\n\r\nstatus 302\n");
  // Every kind of property and a body, in list order, the content type last.
  std::string reply = be(1) + be(1) + be(6) + text("Set-Cookie") + text("a=1; Path=/") +
                      text("_X_KOVWSI_CONTENT_TYPE") + text("text/plain") + text("_X_KOVWSI_STATUS_CODE") +
                      text("302") + text("_X_KOVWSI_LOCATION") + text("/next") + text("_X_KOVWSI_STATUS_TEXT") +
                      text("Found") + text("X-Other") + text("o") + be(7) + std::string("moved\r\n");
  // The status line stands second, where the code is in the list, yet it already carries "Found",
  // which comes fifth: the writer looks the text up before it walks the list.
  Output full = run({"PATH_INFO=/raw", rawQuery(reply)});
  EXPECT_EQ(full.out,
            "Set-Cookie: a=1; Path=/\r\nStatus: 302 Found\r\nLocation: /next\r\nX-Other: o\r\n"
            "Content-type: text/plain\r\n\r\nmoved\r\n");
}

TEST_F(CgiTest, GetForwardsOnlyTheWireProperties) {
  configure();
  // The adapter turns all seven strings, KOVWSI_BASENAME included, into request properties, but
  // only three may reach the peer. CONTENT_LENGTH is used on this side to read the body.
  Output o = run({"PATH_INFO=/echo", "REQUEST_METHOD=GET", "QUERY_STRING=a=1&b=2", "HTTP_COOKIE=c=1",
                  "CONTENT_LENGTH=0", "SERVER_SOFTWARE=test"});
  ASSERT_EQ(o.rc, 0) << o.out;
  EXPECT_EQ(o.headers(), "Status: 200\r\nContent-type: text/plain\r\n\r\n");
  EXPECT_NE(o.body().find("properties=3\nPATH_INFO=/echo\nREQUEST_METHOD=GET\nQUERY_STRING=a=1&b=2\nbody=0\n"),
            std::string::npos)
      << o.body();
}

TEST_F(CgiTest, BinaryBodyComesBackUnchanged) {
  configure();
  std::string body(20000, 0);
  // Cycles through CR, LF, 0 and 0xff, 5000 times each, so a line end conversion or a stop at a 0
  // byte anywhere on the way would change the body.
  for (size_t i = 0; i < body.size(); ++i) body[i] = "\r\n\0\xff"[i % 4];
  Output o = run({"PATH_INFO=/body", "REQUEST_METHOD=POST", "CONTENT_TYPE=application/octet-stream",
                  "CONTENT_LENGTH=" + std::to_string(body.size())},
                 body);
  ASSERT_EQ(o.rc, 0);
  EXPECT_EQ(o.headers(), "Status: 200\r\nContent-type: application/octet-stream\r\n\r\n");
  EXPECT_EQ(o.body(), body);
}

TEST_F(CgiTest, ContentLengthMustBeADecimalNumber) {
  configure();
  // "-0" passes because a minus sign is refused only with a nonzero value. 4294967296 is past the
  // limit of 0xFFFFFFFE, and "5 " fails because nothing may follow the digits.
  struct Case {
    const char* value;
    bool accepted;
  } cases[] = {{" 5", true}, {"+5", true}, {"-0", true}, {"", false},       {"1e3", false},
               {"5 ", false}, {"-5", false}, {"4294967296", false}, {"x", false}};
  for (const auto& c : cases) {
    // Drops what an accepted case before this one sent, so the check for an empty record speaks
    // for this case alone.
    kovpeer::clearRecorded(peer);
    Output o = run({"PATH_INFO=/body", std::string("CONTENT_LENGTH=") + c.value}, "hello");
    if (c.accepted) {
      EXPECT_EQ(o.rc, 0) << c.value;
      continue;
    }
    std::string shown = *c.value ? c.value : " ";  // an empty variable holds one blank
    std::string message = "Bad data was found in the 'CONTENT_LENGTH' variable; data = " + shown + ".";
    EXPECT_EQ(o.headers(), "Status: 500 " + message + "\r\nContent-type: text/html\r\n\r\n") << c.value;
    EXPECT_NE(o.body().find("<FONT SIZE=+2>" + message + "</FONT>"), std::string::npos);
    EXPECT_TRUE(kovpeer::recorded(peer).empty()) << "nothing is forwarded";
  }
}

TEST_F(CgiTest, ShortBodyWritesNothing) {
  configure("Link * t\nLog on\n");
  // kovwsi.log is opened by a relative name, so working inside the temporary folder keeps a
  // fallback log out of the folder the tests were started from.
  webtest::ChangeDir here(dir.path);
  // The read gets 5 of 10 bytes and fails before anything is forwarded. It returns -1 without
  // setting an error on the transaction, so there is neither an error page nor a log entry,
  // although logging is on.
  Output o = run({"PATH_INFO=/body", "CONTENT_LENGTH=10"}, "short");
  EXPECT_NE(o.rc, 0);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");
  EXPECT_FALSE(webtest::fileExists(base + ".log"));
  EXPECT_TRUE(kovpeer::recorded(peer).empty());
}

TEST_F(CgiTest, PeerDownIs503WithTheBuiltInPage) {
  uint16_t port = webtest::unusedPort();
  configure("Link * t\n", port);
  webtest::ChangeDir here(dir.path);
  Output o = run({"PATH_INFO=/hello"});
  // 111 is ECONNREFUSED on Linux, the answer when nothing listens on the port.
  std::string message = "Unable to connect to host at port " + std::to_string(port) + "; errno = 111.";
  // Here the status line carries a short fixed text, and the full message appears only in the
  // page.
  EXPECT_EQ(o.headers(), "Status: 503 Unavailable\r\nContent-type: text/html\r\n\r\n");
  EXPECT_NE(o.body().find("<title>Web Server Interface Error</title>"), std::string::npos);
  EXPECT_NE(o.body().find("<FONT SIZE=+2>" + message + "</FONT>"), std::string::npos);
}

TEST_F(CgiTest, BrokenRepliesGiveTheReceiveErrorPage) {
  configure();
  webtest::ChangeDir here(dir.path);
  // statusLine is only a prefix: the socket id differs between runs, so two of the texts stop just
  // before it. In the raw case the third number, where other replies hold their property count, is
  // ffffffff with no data behind it.
  struct Case {
    std::vector<std::string> env;
    const char* statusLine;
  } cases[] = {
      {{"PATH_INFO=/close/0"}, "Status: 500 An error occurred receiving data; rc = 0, errno = 0.\r\n"},
      {{"PATH_INFO=/close/30"}, "Status: 500 An error occurred receiving data; rc = 0, errno = 0.\r\n"},
      {{"PATH_INFO=/reset"}, "Status: 500 An error occurred receiving data on the TCP/IP socket; socket id = "},
      {{"PATH_INFO=/raw", "QUERY_STRING=0000000100000001ffffffff"},
       "Status: 500 An error occurred receiving data on the TCP/IP socket; socket id = "},
  };
  for (const auto& c : cases) {
    Output o = run(c.env);
    EXPECT_EQ(o.out.rfind(c.statusLine, 0), 0u) << o.out;
    EXPECT_NE(o.body().find("<title>Web Server Interface Error</title>"), std::string::npos);
  }
}

TEST_F(CgiTest, HugePathInfoIsCutInTheErrorAndManyVariablesAreFine) {
  configure("Link /app* t\n");
  webtest::ChangeDir here(dir.path);
  std::vector<std::string> env = {"PATH_INFO=/" + std::string(64 * 1024, 'p')};
  for (int i = 0; i < 5000; ++i) env.push_back("VAR_" + std::to_string(i) + "=" + std::to_string(i));
  Output o = run(env);
  std::string status = o.out.substr(0, o.out.find("\r\n"));
  // The path matches no Link line, so the error quotes it, and the message is cut to 1023
  // characters. With the 12 of "Status: 500 " the line has 1035, however long the path is.
  EXPECT_EQ(status.size(), strlen("Status: 500 ") + 1023);
}

TEST_F(CgiTest, BrokenConfigurationIs500WithItsMessage) {
  webtest::writeFile(base + ".cnf", "Verbose maybe\n");
  webtest::ChangeDir here(dir.path);
  Output o = run({"PATH_INFO=/hello"});
  std::string message = "Invalid data 'maybe' was defined for the keyword 'Verbose' in the configuration file.";
  EXPECT_EQ(o.headers(), "Status: 500 " + message + "\r\nContent-type: text/html\r\n\r\n");
  EXPECT_NE(o.body().find(message), std::string::npos);
}

TEST_F(CgiTest, RequestTextsNeverBecomeMarkupOrHeaders) {
  configure("Link /app* t\n");
  webtest::ChangeDir here(dir.path);
  // The same message is cleaned in two ways. In the status line CR and LF each become a blank,
  // hence the two blanks before Set-Cookie; in the page they stay and the angle brackets are
  // escaped.
  Output o = run({"PATH_INFO=/<script>alert(1)</script>\r\nSet-Cookie: e=1"});
  std::string headers = o.headers();
  EXPECT_EQ(headers,
            "Status: 500 An invalid link transport '/<script>alert(1)</script>  Set-Cookie: e=1' was specified in the "
            "configuration file.\r\nContent-type: text/html\r\n\r\n");
  EXPECT_EQ(o.body().find("<script>"), std::string::npos);
  EXPECT_NE(o.body().find("'/&lt;script&gt;alert(1)&lt;/script&gt;\r\nSet-Cookie: e=1'"), std::string::npos);
  EXPECT_TRUE(kovpeer::recorded(peer).empty());
}

TEST_F(CgiTest, HeadersFromThePeerCannotSplitLines) {
  configure();
  std::string raw = be(1) + be(1) + be(2) + text("_X_KOVWSI_STATUS_CODE") + text("200\r\nX-Injected: 1") +
                    text("X-A") + text("v\nw") + be(0);
  Output o = run({"PATH_INFO=/raw", rawQuery(raw)});
  // CR LF gives two blanks and the single LF gives one. The reply names no content type, so
  // text/html is filled in, and its body is empty.
  EXPECT_EQ(o.out, "Status: 200  X-Injected: 1\r\nX-A: v w\r\nContent-type: text/html\r\n\r\n");
}

TEST_F(CgiTest, LogEntriesGoToTheLogFileElseKovwsiLogElseTheErrorStream) {
  webtest::ChangeDir here(dir.path);
  const std::vector<std::string> env = {"PATH_INFO=/zzz\x01"};
  const std::string message = "An invalid link transport '/zzz\\x01' was specified in the configuration file.";
  // Logging off: the page, no entry anywhere.
  configure("Link /app* t\nLog off\n");
  Output off = run(env);
  EXPECT_NE(off.out.find("Status: 500"), std::string::npos);
  EXPECT_EQ(off.err, "");
  EXPECT_FALSE(webtest::fileExists(base + ".log"));
  // Logging on: the base name's log, one framed entry, control bytes escaped.
  configure("Link /app* t\nLog on\n");
  run(env);
  std::string log = webtest::readFile(base + ".log");
  const std::string frame = "\r\n" + std::string(71, '=') + "\r\n";
  ASSERT_EQ(log.substr(0, frame.size()), frame);
  // The 26 bytes between the frame and the message are skipped unchecked. Comparing through to the
  // end of the file also proves that there is just one entry.
  EXPECT_EQ(log.substr(frame.size() + 26), message + frame);
  // The configured log cannot be opened: kovwsi.log in the current folder.
  configure("Link /app* t\nLog on /nonexistent/dir/x.log\n");
  run(env);
  EXPECT_NE(webtest::readFile("kovwsi.log").find(message), std::string::npos);
  // Neither can be written: the error stream, never the response.
  unlink("kovwsi.log");
  // A folder of that name makes fopen fail even for root, whom file permissions would not stop.
  // The file from the run before has to go first, or mkdir would fail.
  mkdir("kovwsi.log", 0700);
  Output o = run(env);
  EXPECT_NE(o.err.find(message + frame), std::string::npos);
  EXPECT_EQ(o.out.find("====="), std::string::npos);
  rmdir("kovwsi.log");
}

TEST_F(CgiTest, DebugLinesNeverPrecedeTheResponse) {
  webtest::ChangeDir here(dir.path);
  mkdir("kovwsi.log", 0700);  // no writable log anywhere
  configure("Link * t\nLog Debug /nonexistent/dir/x.log\n");
  Output o = run({"PATH_INFO=/hello"});
  EXPECT_EQ(o.out, "Status: 200\r\nContent-type: text/plain\r\n\r\nhello");
  // Finding these lines proves that debugging was on; otherwise the exact output above would prove
  // nothing about where debug lines go.
  EXPECT_NE(o.err.find("Debug - <--------------- Start --------------->"), std::string::npos);
  EXPECT_NE(o.err.find("Debug - Finished Send Request"), std::string::npos);
  rmdir("kovwsi.log");
}

TEST_F(CgiTest, BaseNameFromTheProgramPathAndEnvironmentStrings) {
  std::string program = dir.file("webcgi.exe");
  configure("Link /app* t\nVerbose on\n");
  webtest::ChangeDir here(dir.path);
  // Without KOVWSI_BASENAME the base name is argv[0] less ".exe", which equals base, so the file
  // from configure is found. A string without "=" and one with an empty value both get a single
  // blank as value, and the one without a name does not show up in the page.
  Output o = run({"PATH_INFO=/nomatch", "NOEQUALS", "=nameless", "EMPTY="}, "", program.c_str(), false);
  EXPECT_NE(o.out.find("An invalid link transport '/nomatch'"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("<B>NOEQUALS</B> =  \n<BR>"), std::string::npos);
  EXPECT_NE(o.out.find("<B>EMPTY</B> =  \n<BR>"), std::string::npos);
  EXPECT_EQ(o.out.find("nameless"), std::string::npos);
}

// Runs build/bin/webcgi as the web server would.
Output runProgram(const std::vector<std::string>& env, const std::string& input) {
  int in[2], out[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    // The child must give up its copy of the write end, or its standard input would never reach
    // the end.
    close(in[1]);
    close(out[0]);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    std::string path = webtest::binDir() + "/webcgi";
    char* argv[] = {path.data(), nullptr};
    // The new environment replaces the old one entirely, so the program sees just the strings in
    // env.
    execve(path.c_str(), argv, envp.data());
    // Reached only when execve fails. _exit leaves without flushing the stdio buffers copied from
    // the test process, and 127 shows up as rc.
    _exit(127);
  }
  close(in[0]);
  // While the parent holds this write end, the read loop below would never see the end of the
  // output.
  close(out[1]);
  // Writing on its own thread lets the output be drained meanwhile; with a large input, both
  // processes could otherwise block on full pipes.
  std::thread writer([&] {
    (void)!write(in[1], input.data(), input.size());
    close(in[1]);
  });
  Output o;
  char b[65536];
  for (ssize_t n; (n = read(out[0], b, sizeof b)) > 0;) o.out.append(b, size_t(n));
  close(out[0]);
  writer.join();
  int status = 0;
  waitpid(pid, &status, 0);
  // A program ended by a signal has no exit code and gives -1.
  o.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return o;
}

TEST_F(CgiTest, TheProgramServesARequest) {
  configure();
  std::vector<std::string> env = {"KOVWSI_BASENAME=" + base, "PATH_INFO=/body", "REQUEST_METHOD=POST",
                                  "CONTENT_LENGTH=4"};
  // A sanitizer build reads its options from the environment, which runProgram does not inherit,
  // so they are handed on here.
  const char* asan = getenv("ASAN_OPTIONS");
  if (asan) env.push_back(std::string("ASAN_OPTIONS=") + asan);
  // The explicit length keeps the final 0 byte; as a plain literal the string would have three
  // bytes, short of the CONTENT_LENGTH of 4.
  Output o = runProgram(env, std::string("a\r\n\0", 4));
  EXPECT_EQ(o.rc, 0);
  EXPECT_EQ(o.out, "Status: 200\r\nContent-type: application/octet-stream\r\n\r\n" + std::string("a\r\n\0", 4));
  Output redirect = runProgram({"KOVWSI_BASENAME=" + base, "PATH_INFO=/redirect"}, "");
  EXPECT_EQ(redirect.out,
            "Status: 302\r\nLocation: /next\r\nSet-Cookie: session=abc; Path=/\r\nContent-type: text/html\r\n\r\n");
}

}  // namespace
