// The configuration file, the transport registry, routing and the core's
// life cycle, against the recording fake transport.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kovwsi.h"
#include "test_support.h"

namespace {

std::string fake() { return webtest::testDir() + "/libfaketransport.so"; }
std::string noReset() { return webtest::testDir() + "/libfakenoreset.so"; }

// Replaces @FAKE@ and @NORESET@ with the helper libraries' paths.
std::string expand(std::string text) {
  // The search starts again at 0 after each replacement, so the loop ends only because a helper
  // path does not contain its own placeholder.
  for (auto [key, value] : {std::pair<std::string, std::string>{"@FAKE@", fake()}, {"@NORESET@", noReset()}})
    for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  return text;
}

// The fake's entry is looked up among the global symbols at run time. This works because the core
// opens transports with RTLD_GLOBAL; otherwise the marker text would come back.
std::string fakeCalls() {
  auto f = reinterpret_cast<const char* (*)()>(dlsym(RTLD_DEFAULT, "fakeTransportCalls"));
  return f ? f() : "(fake not loaded)";
}

const char* error(const webtest::Session& s) { return s.trans->error ? s.trans->error : ""; }

struct MessageCase {
  const char* config;
  const char* message;
};

// The cases pin which check comes first. A keyword that runs straight into the line end gives 'No
// parameters', even the unknown Bogus; a blank after it but no value gives 'Not enough
// parameters'; Bogus is reported as invalid once a value follows. A known keyword is quoted in its
// standard spelling, so 'log' appears as 'Log'.
TEST(ConfigFile, EveryDirectiveFailureHasItsExactMessage) {
  const std::string valid = "Transport t @FAKE@ x\nLink * t\n";
  const MessageCase cases[] = {
      {"", "An error occurred reading the configuration file kovwsi.cnf."},
      {"Transport t @FAKE@ x\n", "An error occurred reading the configuration file kovwsi.cnf."},
      {"Link * t\n", "An invalid link transport 't' was specified in the configuration file."},
      {"Verbose\n", "No parameters for the keyword 'Verbose' were defined in the configuration file."},
      {"Verbose\r\n", "No parameters for the keyword 'Verbose' were defined in the configuration file."},
      {"Verbose", "No parameters for the keyword 'Verbose' were defined in the configuration file."},
      {"Bogus\n", "No parameters for the keyword 'Bogus' were defined in the configuration file."},
      {"Bogus value\n", "An invalid keyword 'Bogus' was found in the configuration file."},
      {"Verbose \t\n", "Not enough parameters for the keyword 'Verbose' were defined in the configuration file."},
      {"log  \n", "Not enough parameters for the keyword 'Log' were defined in the configuration file."},
      {"Link /a\n", "Not enough parameters for the keyword 'Link' were defined in the configuration file."},
      {"Transport t\n", "Not enough parameters for the keyword 'Transport' were defined in the configuration file."},
      {"ErrorFormat \r\n",
       "Not enough parameters for the keyword 'ErrorFormat' were defined in the configuration file."},
      {"Log maybe\n", "Invalid data 'maybe' was defined for the keyword 'Log' in the configuration file."},
      {"Verbose yes\n", "Invalid data 'yes' was defined for the keyword 'Verbose' in the configuration file."},
      {"Transport t @FAKE@ x\nLink /a* nothere\n",
       "An invalid link transport 'nothere' was specified in the configuration file."},
      {"Transport t /nonexistent/libnone.so x\nLink * t\n",
       "An error occurred loading the link transport library '/nonexistent/libnone.so'; error = 1'."},
      {"Transport t @NORESET@ x\nLink * t\n",
       "An error occurred loading the function 'KovWstResetTransport' from transport library '@NORESET@'; error = "
       "1."},
  };
  for (const auto& c : cases) {
    // Each message also ends the reading: a valid tail would not be applied.
    webtest::Session s(expand(c.config));
    EXPECT_EQ(s.rc, 0) << "the Linux core answers 0 and leaves the error in the transaction";
    EXPECT_EQ(error(s), expand(c.message)) << c.config;
    EXPECT_STREQ(KovWscFindProperty(s.trans, KOVWSI_STATUS_CODE, &s.trans->resp.data), "500");
  }
  webtest::Session ok(expand(valid));
  EXPECT_EQ(ok.trans->error, nullptr);
}

// A library that cannot be loaded drops its transport and reading goes on, so 'ok' and its link
// are registered. A link that cannot be resolved ends the reading, so 'Verbose on' has no effect.
TEST(ConfigFile, FailedLoadLeavesTheTransportOutAndItsLinkFails) {
  webtest::Session s(expand("Transport gone /nonexistent/libnone.so x\nTransport ok @FAKE@ x\nLink * ok\n"
                            "Link /x gone\nVerbose on\n"));
  // The load error was recorded first and is the one kept.
  EXPECT_STREQ(s.trans->error,
               "An error occurred loading the link transport library '/nonexistent/libnone.so'; error = 1'.");
  ASSERT_NE(s.config->firstTransportRecord, nullptr);
  EXPECT_STREQ(s.config->firstTransportRecord->name, "ok");
  EXPECT_EQ(s.config->firstTransportRecord->nextRecord, nullptr);
  ASSERT_NE(s.config->firstLinkRecord, nullptr);
  EXPECT_EQ(s.config->firstLinkRecord->nextRecord, nullptr) << "the link naming the missing transport failed";
  EXPECT_EQ(s.config->verbose, 0u) << "and its failure stopped the reading";
}

TEST(ConfigFile, LoadConfigAnswersNonzeroAndStopsAtTheFailingLine) {
  webtest::TempDir dir;
  webtest::writeFile(dir.file("kovwsi.cnf"), expand("Transport t @FAKE@ x\nLink * t\nVerbose what\nVerbose on\n"));
  webtest::ChangeDir here(dir.path);
  KovWsiConfig* config = webtest::newConfig();
  KovWsiTransaction* trans = webtest::newTransaction();
  KovWscInit(trans, nullptr, config);
  EXPECT_EQ(config->verbose, 0u);  // the line after the failure was not read
  // The first error recorded is the one kept, so the old text is removed before the second load.
  // The pointer is cleared too, so that nothing reads or frees the released text.
  free(trans->error);
  trans->error = nullptr;
  EXPECT_NE(KovWscLoadConfig(trans, nullptr), 0);
  free(trans->error);
  trans->error = nullptr;
  // The transaction goes first, because its memory belongs to the callbacks in the configuration
  // record. KovWscEnd releases that record, so config must not be used or freed afterwards.
  KovWscFreeTransaction(trans);
  KovWscEnd(nullptr);
}

// With a base name, site.cnf is tried first and kovwsi.cnf in the current folder second. The test
// moves into an empty folder so that neither exists.
TEST(ConfigFile, MissingFileNamesTheLastNameTried) {
  webtest::TempDir dir;
  webtest::ChangeDir here(dir.path);
  KovWsiConfig* config = webtest::newConfig();
  KovWsiTransaction* trans = webtest::newTransaction();
  EXPECT_EQ(KovWscInit(trans, (dir.path + "/site").c_str(), config), 0);
  EXPECT_STREQ(trans->error, "The configuration file 'kovwsi.cnf' could not be found or was unreadable.");
  free(trans->error);
  trans->error = nullptr;
  KovWscFreeTransaction(trans);
  KovWscEnd(nullptr);
}

TEST(ConfigFile, BaseNameFilesAndTheFallback) {
  webtest::TempDir other;
  std::string base = other.path + "/site";
  {
    // The base name's .cnf is missing: kovwsi.cnf is read, while the template
    // and log names keep the base-name forms.
    webtest::Session s(expand("Transport t @FAKE@ x\nLink * t\n"), base.c_str());
    EXPECT_EQ(s.trans->error, nullptr);
    EXPECT_STREQ(s.config->configFile, "kovwsi.cnf");
    EXPECT_EQ(std::string(s.config->errorFile), base + ".htm");
    EXPECT_EQ(std::string(s.config->logFile), base + ".log");
  }
  webtest::writeFile(base + ".cnf", expand("Transport t @FAKE@ x\nLink * t\nVerbose on\n"));
  {
    // The session's own text would fail if it were read. A null error and verbose at 1 therefore
    // show that the base name's file won over kovwsi.cnf.
    webtest::Session s("Verbose nonsense\n", base.c_str());
    EXPECT_EQ(s.trans->error, nullptr);
    EXPECT_EQ(std::string(s.config->configFile), base + ".cnf");
    EXPECT_EQ(s.config->verbose, 1u);
  }
  webtest::Session none(expand("Transport t @FAKE@ x\nLink * t\n"));
  EXPECT_EQ(none.config->errorFile, nullptr);
  EXPECT_EQ(none.config->logFile, nullptr);
}

TEST(ConfigFile, DirectiveValues) {
  {
  // For the log file and the code page one separator is consumed, further ones stay in the value
  // and trailing blanks are cut: three blanks before web.log leave two, and two before 850 leave
  // one. ErrorFormat takes just the first word. The first CodePage stands and 437 is ignored,
  // whereas a later 'Log on' overrides 'Log off'.
  webtest::Session s(expand("TRANSPORT t @FAKE@ x\n"
                            "link * t\n"
                            "Log Debug\n"
                            "Log off\n"
                            "Verbose     on # a comment\n"
                            "Log on   web.log   \n"
                            "CodePage  850 \t\n"
                            "CodePage 437\n"
                            "ErrorFormat page.htm extra\n"));
  ASSERT_EQ(s.trans->error, nullptr) << s.trans->error;
  EXPECT_EQ(s.config->debug, 1u);
  EXPECT_EQ(s.config->log, 1u);
  EXPECT_EQ(s.config->verbose, 1u);
  EXPECT_STREQ(s.config->logFile, "  web.log");
  EXPECT_STREQ(s.trans->req.hdr.codePage, " 850");
  EXPECT_STREQ(s.config->errorFile, "page.htm");
  }
  // 'Log off' cleared log but kept debug; the later 'Log on' set log again.
  webtest::Session off(expand("Transport t @FAKE@ x\nLink * t\nLog Debug\nLog off\n"));
  EXPECT_EQ(off.config->debug, 1u);
  EXPECT_EQ(off.config->log, 0u);
}

TEST(ConfigFile, LongLinesCrlfAndNoFinalNewline) {
  // A line past 1023 characters is read in pieces: the rest of this comment
  // line is a directive of its own.
  std::string longComment = "#" + std::string(1022, 'a') + "Verbose on\n";
  // The '#' and 1022 letters make exactly 1023 characters, so the next piece starts with 'Verbose
  // on'. One letter more or fewer would move that boundary and the directive would not be
  // recognised.
  webtest::Session s(expand("Transport t @FAKE@ x\r\nLink * t\r\n" + longComment + "Log on"));
  ASSERT_EQ(s.trans->error, nullptr) << s.trans->error;
  EXPECT_EQ(s.config->verbose, 1u);
  EXPECT_EQ(s.config->log, 1u);
  EXPECT_EQ(s.config->logFile, nullptr);
}

TEST(ConfigFile, InitResetsThenInitsEveryTransportAndLogsStart) {
  webtest::debugLines().clear();
  webtest::Session s(expand("Transport one @FAKE@ a 1\nTransport two @FAKE@ b\nLink * one\nLog Debug\n"));
  // Each transport is reset and initialised before the next one is touched, in file order. The
  // init data is the rest of the line, so 'a 1' arrives with its blank.
  EXPECT_EQ(fakeCalls(), "reset;init:one[a 1];reset;init:two[b];");
  ASSERT_FALSE(webtest::debugLines().empty());
  // 'Log Debug' comes last in the file and still covers this line, because the start mark is
  // written after the whole file has been read.
  EXPECT_EQ(webtest::debugLines()[0], "<--------------- Start --------------->|");
}

// The transport chosen for a PATH_INFO, or the error text.
std::string route(const webtest::Session&, const char* pathInfo) {
  // The session argument is not read: routing goes through the global Config, which must be live.
  // A fresh transaction keeps an earlier error out of the next answer.
  KovWsiTransaction* t = webtest::newTransaction();
  if (pathInfo) KovWscCreateProperty(t, "PATH_INFO", pathInfo, &t->req.data);
  int rc = KovWscSendRequest(t);
  std::string out = rc == 0 ? std::string(t->transport->name) : std::string("error: ") + (t->error ? t->error : "");
  free(t->error);
  t->error = nullptr;
  KovWscFreeTransaction(t);
  return out;
}

TEST(Routing, LastMatchingLinkAndLastMatchingTransport) {
  // One configuration per process: each session ends before the next.
  const std::string transports = "Transport a1 @FAKE@ x\nTransport a2 @FAKE@ x\n";
  {
    webtest::Session forward(expand(transports + "Link /a* a1\nLink /a/b* a2\n"));
    // '/a/b/c' matches both '/a*' and '/a/b*', and the later link wins; '/a/x' matches just the
    // first. '/A/B' reaches a2 because letters are compared without case.
    EXPECT_EQ(route(forward, "/a/b/c"), "a2");
    EXPECT_EQ(route(forward, "/a/x"), "a1");
    EXPECT_EQ(route(forward, "/A/B"), "a2");
    EXPECT_EQ(route(forward, "/zzz"),
              "error: An invalid link transport '/zzz' was specified in the configuration file.");
    EXPECT_EQ(route(forward, nullptr),
              "error: The 'PATH_INFO' environment variable was not set by the calling program.");
  }
  {
    webtest::Session reverse(expand(transports + "Link /a/b* a2\nLink /a* a1\n"));
    EXPECT_EQ(route(reverse, "/a/b/c"), "a1");
  }
  webtest::Session byName(expand("Transport tcp1 @FAKE@ x\nTransport tcpip @FAKE@ x\nLink /x tcp\n"));
  // The transport name in a link is a prefix pattern too: 'tcp' fits tcp1 and tcpip, and the last
  // one in file order is taken.
  EXPECT_EQ(route(byName, "/x"), "tcpip");
}

// A failed init does not stop the start-up: 'bad' gets its initFailed mark and 'good' is still
// initialised. The link to 'bad' still matches, but the request is refused before the send entry
// is called.
TEST(Routing, TransportWhoseInitFailedIsRefused) {
  webtest::Session s(expand("Transport bad @FAKE@ fail\nTransport good @FAKE@ ok\nLink /bad* bad\nLink /good* good\n"));
  EXPECT_STREQ(s.trans->error, "fake init of 'bad' failed");
  EXPECT_EQ(route(s, "/bad/x"), "error: The link transport 'bad' could not be initialized.");
  EXPECT_EQ(route(s, "/good/x"), "good");
  EXPECT_EQ(fakeCalls().find("send:bad"), std::string::npos);
}

TEST(Routing, GetResponseNeedsAChosenTransport) {
  KovWsiTransaction* t = webtest::newTransaction();
  EXPECT_EQ(KovWscGetResponse(t), -1);
  KovWscResetTransport(t);  // nothing chosen: nothing to reset
  KovWscFreeTransaction(t);
}

TEST(ModuleLoading, BareNamesAndFailures) {
  // The handle starts as a non-null value so that the check for null shows that a failing call
  // clears its output.
  KovModuleHandle h = reinterpret_cast<KovModuleHandle>(1);
  EXPECT_EQ(KovWscLoadModule("", &h), 1);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(KovWscLoadModule(nullptr, &h), 1);
  EXPECT_EQ(KovWscLoadModule("/nonexistent/lib.so", &h), 1);
  ASSERT_EQ(KovWscLoadModule(fake().c_str(), &h), 0);
  KovFunctionPointer f = nullptr;
  EXPECT_EQ(KovWscLoadFunction(h, "KovWstInit", &f), 0);
  EXPECT_NE(f, nullptr);
  EXPECT_EQ(KovWscLoadFunction(h, "NoSuchEntry", &f), 1);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(KovWscLoadFunction(h, "", &f), 1);
}

}  // namespace
