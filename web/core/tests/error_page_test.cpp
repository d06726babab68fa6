// The HTML error page: built-in page, templates, the verbose block, and the
// escaping of every text that comes from the transaction.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "kovwsi.h"
#include "test_support.h"

namespace {

const std::string transports = webtest::testDir() + "/libfaketransport.so";

// The page text belongs to the caller, so it is copied and released here. A null result becomes
// '(null)', and free accepts null.
std::string page(KovWsiTransaction* trans) {
  char* p = KovWscFormatHtmlError(trans);
  std::string out = p ? p : "(null)";
  free(p);
  return out;
}

// Sets the text without KovWscError, so no property is added to the response list. The copy comes
// from malloc, to match free.
void setError(KovWsiTransaction* t, const char* text) {
  free(t->error);
  t->error = strdup(text);
}

// The session is opened by start, because the configuration text differs from test to test;
// trans() must not be called before it. The session ends with the fixture, before the next test
// needs the global Config.
struct PageTest : ::testing::Test {
  std::unique_ptr<webtest::Session> session;
  void start(const std::string& extra) {
    session = std::make_unique<webtest::Session>("Transport t " + transports + " x\nLink * t\n" + extra);
    ASSERT_EQ(session->trans->error, nullptr) << session->trans->error;
  }
  KovWsiTransaction* trans() { return session->trans; }
};

TEST_F(PageTest, BuiltInPageWhenNoTemplateOpens) {
  start("ErrorFormat /nonexistent/page.htm\n");
  webtest::ChangeDir here(session->dir.path);  // no kovwsi.htm here either
  setError(trans(), "Something failed.");
  EXPECT_EQ(page(trans()),
            "<html>\n<head>\n<title>Web Server Interface Error</title>\n</head>\n<body>\n"
            "<h1>Web Server Interface Error</h1>\n\n<p>Error processing an HTTP server transaction.\n\n<p>\n"
            "<P><B><FONT SIZE=+2>Something failed.</FONT></B></P>\n\n</body>\n</html>\n");
  // A template name that is a folder, not a file, also gives the built-in page.
  free(session->config->errorFile);
  session->config->errorFile = strdup(session->dir.path.c_str());
  EXPECT_EQ(page(trans()).substr(0, 7), "<html>\n");
}

// A marker counts only at the very start of a line, in either case, and the whole line is replaced
// with any text after it. The blank line and the last line without a newline pass through
// unchanged.
TEST_F(PageTest, TemplateMarkerLinesAreReplacedWhole) {
  start("");
  std::string file = session->dir.file("site.htm");
  webtest::writeFile(file,
                     "<html>\n"
                     "#_insert_error_message_here_# and the rest of the line\n"
                     "  #_Insert_Error_Message_Here_# indented stays\n"
                     "\n"
                     "#_INSERT_ERROR_MESSAGE_HERE_#\n"
                     "</html>");
  session->config->errorFile = strdup(file.c_str());
  setError(trans(), "E");
  const std::string block = "<P><B><FONT SIZE=+2>E</FONT></B></P>\n";
  EXPECT_EQ(page(trans()), "<html>\n" + block + "  #_Insert_Error_Message_Here_# indented stays\n\n" + block +
                               "</html>");
  // The same file is written again between pages, which works because the template is read anew
  // for each page. Without a marker the error does not appear at all.
  webtest::writeFile(file, "<p>no marker</p>\n");
  EXPECT_EQ(page(trans()), "<p>no marker</p>\n");
  // A long line is read in pieces of 1023 characters; the marker where a
  // piece begins, in the middle of the line, is not a marker line.
  std::string longLine = std::string(1023, 'y') + "#_Insert_Error_Message_Here_# tail\n";
  webtest::writeFile(file, longLine + "#_Insert_Error_Message_Here_#\n");
  EXPECT_EQ(page(trans()), longLine + block);
}

TEST_F(PageTest, FallsBackToKovwsiHtmInTheCurrentFolder) {
  start("ErrorFormat missing.htm\n");
  webtest::ChangeDir here(session->dir.path);
  // missing.htm is not in this folder, so the second choice is read. The '[' moves the first
  // marker off the line start, so it stays as text.
  webtest::writeFile("kovwsi.htm", "[#_Insert_Error_Message_Here_#]\n#_Insert_Error_Message_Here_#\n");
  setError(trans(), "E");
  EXPECT_EQ(page(trans()), "[#_Insert_Error_Message_Here_#]\n<P><B><FONT SIZE=+2>E</FONT></B></P>\n");
}

TEST_F(PageTest, VerboseBlockListsEveryPropertyEscaped) {
  start("Verbose on\nErrorFormat /nonexistent/page.htm\n");
  webtest::ChangeDir here(session->dir.path);
  KovWsiTransaction* t = trans();
  KovWscCreateProperty(t, "PATH_INFO", "/<script>alert(1)</script>", &t->req.data);
  KovWscCreateProperty(t, "Q\"", "a&b", &t->req.data);
  setError(t, "bad <b>");  // set directly: the response list stays empty
  std::string p = page(t);
  // The block starts after the lower-case p tag that a newline follows; +4 skips those four
  // characters. The end is the newline directly before the closing body tag, so the block keeps
  // its own final newline.
  size_t from = p.find("<p>\n") + 4, to = p.rfind("\n</body>");
  std::string block = p.substr(from, to - from);
  std::string cwd = session->dir.path;
  std::string expected =
      "<P><B><FONT SIZE=+2>bad &lt;b&gt;</FONT></B></P>\n"
      "<P><B>Web Server Interface:</B></P><UL>\n"
      "Web Server Interface, version: 2.0\n"
      "<BR>Compiled on: DATE, TIME\n"
      "<BR>Current directory: " + cwd + "</UL>\n"
      "<P><B>Request parameters:</B></P><UL>"
      "<B>PATH_INFO</B> = /&lt;script&gt;alert(1)&lt;/script&gt;\n<BR>"
      "<B>Q&quot;</B> = a&amp;b\n<BR>"
      "</P></UL><P><B>Response parameters:</B></P><UL compact>\n"
      "</P></UL>\n";
  // The build stamp is the core's own; pin its shape, then compare the rest.
  size_t stamp = block.find("<BR>Compiled on: ");
  ASSERT_NE(stamp, std::string::npos) << block;
  size_t stampEnd = block.find('\n', stamp);
  // 17 is the length of the label in front of the stamp. The stamp must be 21 characters long,
  // like the sample, and is then replaced by a fixed text.
  std::string stampText = block.substr(stamp + 17, stampEnd - stamp - 17);
  EXPECT_EQ(stampText.size(), strlen("May 29 2002, 12:00:00")) << stampText;
  block.replace(stamp + 17, stampEnd - stamp - 17, "DATE, TIME");
  EXPECT_EQ(block, expected);
}

TEST_F(PageTest, VerboseOffIsOnlyTheEscapedError) {
  start("Verbose off\nErrorFormat /nonexistent/page.htm\n");
  webtest::ChangeDir here(session->dir.path);
  KovWsiTransaction* t = trans();
  KovWscCreateProperty(t, "HTTP_COOKIE", "secret", &t->req.data);
  // The single quotes around the path stay while its own special characters become entities. The
  // cookie sits in the request list, which belongs to the verbose block, so it must not reach this
  // page.
  KovWscError(t, "An invalid link transport '%s' was specified in the configuration file.", "/\"><img src=x>", "",
              "");
  std::string p = page(t);
  EXPECT_NE(p.find("<FONT SIZE=+2>An invalid link transport '/&quot;&gt;&lt;img src=x&gt;' was specified"),
            std::string::npos)
      << p;
  EXPECT_EQ(p.find("<img"), std::string::npos);
  EXPECT_EQ(p.find("secret"), std::string::npos);
}

TEST_F(PageTest, ManyPagesDoNotLeakTemplateHandles) {
  start("");
  std::string file = session->dir.file("t.htm");
  webtest::writeFile(file, "#_Insert_Error_Message_Here_#\n");
  session->config->errorFile = strdup(file.c_str());
  setError(trans(), "E");
  // If each page left its template open, a common limit of 1024 file handles would be reached long
  // before 5000. The template would then fail to open and the built-in page would break the
  // comparison.
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(page(trans()), "<P><B><FONT SIZE=+2>E</FONT></B></P>\n");
}

}  // namespace
