// From image to running transaction: txnbuild makes two programs from their
// images in one folder; each runs under the monitor's runner, finds its own
// image, sends to the terminal through txnbridge, writes a queue record and
// ends the transaction with its own RETURN, after which the stub's closing
// VTERM and RETURN follow.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tool_test_util.h"

namespace {

TEST(TransactionProgramFlow, BuiltProgramsRunTheirOwnImages) {
  ttu::TempDir dir;
  for (const char* name : {"PAYROLL", "LEDGER"}) {
    std::string library = dir / (std::string(name) + ".dll");
    ttu::writeFile(dir / (std::string(name) + ".icx"),
                   ttu::imageText({std::string("print running ") + name,
                                   ttu::call("cicsSend \"" + library + "\" \"" + name + " ON SCREEN\""),
                                   ttu::call("cicsWriteq \"" + library + "\" \"CSMT\" \"" + name + " done\""),
                                   ttu::call("cicsReturn \"" + library + "\"")}));
    ttu::RunResult built = ttu::run(ttu::bin("txnbuild"), {dir / (std::string(name) + ".icx")});
    ASSERT_EQ(built.status, 0) << built.out;
  }
  for (const char* name : {"PAYROLL", "LEDGER"}) {
    SCOPED_TRACE(name);
    ttu::RunOptions o;
    o.cwd = dir.path;  // found in the current folder
    ttu::SimRun s = ttu::simmon(dir, dir / (std::string(name) + ".dll"), {}, o);
    EXPECT_EQ(s.result.status, 0) << s.result.err;
    EXPECT_EQ(s.result.err.find("protocol error"), std::string::npos) << s.result.err;
    std::vector<std::string> out = ttu::lines(s.result.out);
    EXPECT_NE(std::find(out.begin(), out.end(), std::string("running ") + name), out.end());
    EXPECT_NE(std::find(out.begin(), out.end(), "CALLCICS RETURN -> 0 resp 0"), out.end());
    EXPECT_EQ(s.csmt, std::vector<std::string>{std::string(name) + " done"});
    ASSERT_EQ(s.screen.size(), 24u);
    EXPECT_EQ(s.screen[0].rfind(std::string(name) + " ON SCREEN", 0), 0u);
    // The image's RETURN, then the stub's own.
    size_t returns = std::count_if(s.log.begin(), s.log.end(),
                                   [](const std::string& l) { return l.rfind("code=110 ", 0) == 0; });
    EXPECT_EQ(returns, 2u);
  }
}

}  // namespace
