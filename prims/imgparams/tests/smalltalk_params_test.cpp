// get_smalltalk_params through libbidiwidget.so into the window-system
// stand-in: the one call it makes, its answers, and the binding by name.
#include <dlfcn.h>

#include "bidi_fixture.h"
#include "imgparams.h"

using biditest::WindowFixture;

using SmalltalkParams = WindowFixture;

TEST_F(SmalltalkParams, SixAttributesInOneCall) {
  struct Case {
    uint32_t w0, w1, extra, flag;
    int32_t answer;
    bool called;
    uint32_t attrs, option;
  };
  const Case cases[] = {
      // Attribute 0 gives 0x10000, attribute 1 0x20000, attribute 5 (bits
      // 20-23 equal) 0x1000.
      {2, 0x20, 0, 0, 1, true, 0x31000, 4},
      {2, 0x20, 1, 1, 1, true, 0x131000, 6},
      // Attribute 3 is not selected: its field is not looked at.
      {2, 0x20 | 0x5000, 0, 0, 1, true, 0x31000, 4},
      // Attribute 6 with 1 in both words: 0x7000000 gives 0x1.
      {0x1000000, 0x1000000, 0, 0, 1, true, 0x1001, 4},
      // With attribute 5 selected, bits 8-11 (attribute 2's field) come
      // from value word 0: 0x200 there is refused, in value word 1 it is
      // overwritten.
      {0x202, 0x20, 0, 0, 0, false, 0, 0},
      {2, 0x220, 0, 0, 1, true, 0x31000, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.w0 << " " << c.w1);
    uint32_t before = PmLangInfoCalls();
    EXPECT_EQ(get_smalltalk_params(window, c.w0, c.w1, c.extra, c.flag, 0), c.answer);
    EXPECT_EQ(PmLangInfoCalls(), before + (c.called ? 1 : 0));
    if (!c.called) continue;
    biditest::LangInfoCall call = lastCall();
    EXPECT_EQ(call.hwnd, window);
    EXPECT_EQ(call.attrs, c.attrs);
    EXPECT_EQ(call.mask, 0x11331FFu);
    EXPECT_EQ(call.option, c.option);
  }
}

TEST_F(SmalltalkParams, RefusalByTheWindowSystemAnswersZero) {
  PmFailLangInfo(1);
  EXPECT_EQ(get_smalltalk_params(window, 2, 0x20, 0, 0, 0), 0);
  PmFailLangInfo(0);
  EXPECT_EQ(get_smalltalk_params(0x7777, 2, 0x20, 0, 0, 0), 0);
  EXPECT_EQ(get_smalltalk_params(window, 2, 0x20, 0, 0, 0), 1);
}

TEST(SmalltalkParamsExports, BoundByModuleAndExportName) {
  void* lib = dlopen(KOV_BIN_DIR "/libimgparams.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  EXPECT_NE(dlsym(lib, "get_smalltalk_params"), nullptr);
  void* bidi = dlopen(KOV_BIN_DIR "/libbidiwidget.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(bidi, nullptr) << dlerror();
  EXPECT_NE(dlsym(bidi, "cba_setvalues_widget"), nullptr);
  EXPECT_EQ(dlsym(bidi, "_ZN4bidi18attributeValueBitsEjj"), nullptr);
  dlclose(bidi);
  dlclose(lib);
}
