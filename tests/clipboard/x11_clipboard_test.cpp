/*
 * Tests X11Clipboard against a private Xvfb server. The xclip command acts as the other X client
 * in both directions, and a raw Xlib connection acts as a clipboard owner that never answers. The
 * fixture starts one server for the whole suite. Each test skips, printing the reason, when the
 * server could not start or xclip is missing. Helpers run xclip through run_child to read the
 * clipboard in a given target or to take it over with a text, and tests wait with eventually
 * wherever ownership changes asynchronously.
 */
#include "clipboard/x11_clipboard.h"

#include <gtest/gtest.h>

#include <memory>

#include "clipboard/child_process.h"
#include "clipboard/clipboard.h"
#include "platform/xvfb.h"

// Last: Xlib's macros (None, Bool, Status) clash with names in the headers above.
#include <X11/Xlib.h>

namespace kavrel {
namespace {

using test::eventually;

// One private X server for the whole suite; every test leaves the clipboard in any state.
class X11ClipboardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // why_ is handed to start so the skip in SetUp has a reason to print; release moves ownership
    // into the static raw pointer that TearDownTestSuite deletes.
    server_ = test::Xvfb::start(320, 240, why_).release();
    // Checked only once a server exists, so a reason left by the start attempt is not overwritten.
    if (server_ && !on_path("xclip")) why_ = "xclip is not installed (Debian package xclip)";
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    // A non-empty why_ skips even when the server is up, which is how a missing xclip becomes a
    // skip.
    if (!server_ || !why_.empty()) GTEST_SKIP() << why_;
  }

  static bool on_path(const std::string& name) {
    // The shell's command -v exits with status 0 only when the name resolves to a command.
    return run_child({{"/bin/sh", "-c", "command -v " + name}, startup_environment(), "", 5})
               .status == 0;
  }
  static const std::string& display() { return server_->display(); }
  static std::unique_ptr<X11Clipboard> open(double reply_timeout = X11_REPLY_TIMEOUT) {
    auto clipboard = X11Clipboard::open(display(), reply_timeout);
    EXPECT_NE(clipboard, nullptr);
    return clipboard;
  }
  // What `xclip -o` prints for the clipboard converted to `target`.
  static std::string xclip_out(const std::string& target) {
    ChildResult r =
        run_child({{"xclip", "-display", display(), "-selection", "clipboard", "-o", "-t", target},
                   startup_environment(),
                   "",
                   10});
    // Only checks that xclip ended by exiting, not its status; its captured output is the
    // converted text.
    EXPECT_EQ(r.end, ChildResult::End::exited);
    return r.output;
  }
  // Puts text on the clipboard through xclip, which stays behind to serve it.
  static void xclip_in(const std::string& text) {
    ChildResult r = run_child(
        {{"/bin/sh", "-c",
          "exec xclip -display " + display() + " -selection clipboard -i >/dev/null 2>&1"},
         startup_environment(),
         text,
         10});
    EXPECT_EQ(r.end, ChildResult::End::exited);
  }

  static std::string big_text(size_t size = 2u << 20) {
    std::string text;
    while (text.size() < size) text += "0123456789 日本語テキスト abcdefghij\n";
    return text;
  }

  static inline test::Xvfb* server_ = nullptr;
  static inline std::string why_;
};

TEST_F(X11ClipboardTest, OurTextReachesOtherClientsInEachFormat) {
  struct Case {
    const char* name;
    std::string text;
    std::string target;
    std::string seen;
  };
  // Beyond the largest request the server takes (16 MiB with big requests): only goes in pieces.
  const std::string huge = big_text(20u << 20);
  const Case cases[] = {
      {"UTF-8 with Japanese", "hello 日本語\nline", "UTF8_STRING", "hello 日本語\nline"},
      {"a text too large for one request", huge, "UTF8_STRING", huge},
      {"TEXT gives UTF-8", "日本", "TEXT", "日本"},
      {"STRING gives Latin-1", "café 日本", "STRING", "caf\xE9 ??"},
      {"empty text", "", "UTF8_STRING", ""},
  };
  auto clipboard = open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // clip_set hands back the text it stored, which for every case here is the text given.
    EXPECT_EQ(clipboard->clip_set(c.text), c.text);
    // EXPECT_TRUE on a comparison keeps a failure from printing the 20 MiB text.
    EXPECT_TRUE(xclip_out(c.target) == c.seen);
    EXPECT_TRUE(clipboard->clip_get() == c.text);
  }
  // Read after the loop, so the target list comes from the owner of the last, empty text.
  std::string targets = xclip_out("TARGETS");
  for (const char* target : {"TARGETS", "UTF8_STRING", "STRING", "TEXT"}) {
    EXPECT_NE(targets.find(target), std::string::npos) << targets;
  }
}

TEST_F(X11ClipboardTest, OtherClientsTextReachesUs) {
  auto clipboard = open();
  // Owning the clipboard first means the reads below must notice that xclip has taken it away.
  clipboard->clip_set("ours, soon replaced");
  // big_text() at its default 2 MiB checks that a large incoming text also arrives complete.
  for (const std::string& text : {std::string("日本語のテキスト\n2 行目"), big_text()}) {
    xclip_in(text);
    EXPECT_TRUE(eventually([&] { return clipboard->clip_get() == text; }))
        << "read " << clipboard->clip_get().value_or("(none)").size() << " bytes";
  }
}

TEST_F(X11ClipboardTest, TwoConnectionsPassTextsAndSeeEachNewOne) {
  auto a = open();
  auto b = open();
  const std::string big = big_text();
  // Large texts go in pieces both ways; a new text from the same owner is not a stale copy.
  for (const std::string& text : {big, std::string("x"), std::string("y 日本")}) {
    a->clip_set(text);
    EXPECT_TRUE(eventually([&] { return b->clip_get() == text; }));
  }
  b->clip_set("from b");
  EXPECT_TRUE(eventually([&] { return a->clip_get() == "from b"; }));
  // Once the owner's connection closes, nobody owns the clipboard: no text.
  b.reset();
  // "" rather than std::nullopt separates no owner from an owner that fails to answer, which the
  // next test covers.
  EXPECT_TRUE(eventually([&] { return a->clip_get() == ""; }));
}

TEST_F(X11ClipboardTest, OwnerThatNeverAnswersGivesNone) {
  Display* silent = XOpenDisplay(display().c_str());
  ASSERT_NE(silent, nullptr);
  Window window = XCreateSimpleWindow(silent, DefaultRootWindow(silent), 0, 0, 1, 1, 0, 0, 0);
  // The window owns CLIPBOARD, but silent never reads its event queue, so conversion requests sent
  // to it get no reply.
  XSetSelectionOwner(silent, XInternAtom(silent, "CLIPBOARD", False), window, CurrentTime);
  // XSync makes sure the server has recorded the ownership before the clipboard under test asks
  // for it.
  XSync(silent, False);
  // A 0.2 reply timeout keeps the unanswered request short.
  auto clipboard = open(0.2);
  EXPECT_EQ(clipboard->clip_get(), std::nullopt);
  XCloseDisplay(silent);
  // Closing the connection ends its ownership, after which reads give the empty text as in the
  // test above.
  EXPECT_TRUE(eventually([&] { return clipboard->clip_get() == ""; }));
}

TEST_F(X11ClipboardTest, FactoryOpensTheDisplayOrSaysWhyNot) {
  struct Case {
    const char* name;
    std::string display;
    std::string log_mentions;  // empty: the X11 access, nothing logged
  };
  const Case cases[] = {
      {"no DISPLAY", "", "DISPLAY"},
      {"no X server on that display", ":4242", "接続できません"},
      {"a reachable display", display(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // DisplayEnv sets DISPLAY to the case's value for this iteration only; an empty value is the
    // no-DISPLAY case.
    test::DisplayEnv env(c.display);
    std::vector<std::string> lines;
    auto clipboard = make_clipboard([&](const std::string& line) { lines.push_back(line); });
    ASSERT_NE(clipboard, nullptr);
    if (c.log_mentions.empty()) {
      EXPECT_TRUE(lines.empty());
      EXPECT_NE(dynamic_cast<X11Clipboard*>(clipboard.get()), nullptr);
      clipboard->clip_set("from the factory's access");
      EXPECT_EQ(xclip_out("UTF8_STRING"), "from the factory's access");
    } else {
      // Each failing case logs exactly one line naming its cause, yet the factory still returns an
      // object.
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find(c.log_mentions), std::string::npos) << lines[0];
      // That object reads nothing and returns from clip_set the text it was given, CR LF kept.
      EXPECT_EQ(clipboard->clip_get(), std::nullopt);
      EXPECT_EQ(clipboard->clip_set("a\r\nb"), "a\r\nb");
    }
  }
}

}  // namespace
}  // namespace kavrel
