// The process-type rule and the binding's message texts: portable, run natively.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helper/platform/cefbind/binding_messages.h"
#include "helper/platform/cefbind/process_type.h"

namespace {

using namespace cefbind;

// The list is taken by value so that a row's const vector can be passed straight in; the views
// inside point at string literals, which live for the whole run.
TCefProcessType TypeOf(std::vector<std::wstring_view> args) { return ProcessTypeFromArgs(args); }

struct TypeCase {
    const char* name;
    std::vector<std::wstring_view> args;
    TCefProcessType expected;
};

TEST(ProcessType, CommandLinesAsTheRuntimeWritesThem) {
    // Together the rows fix the rule: the switch is two dashes, "type" in either letter case, then
    // "=", and the last such argument decides. Without one the answer is ptBrowser; with a value
    // that matches no known kind, even an empty one, it is ptOther. So "--type=renderer" followed
    // by "--type=" gives ptOther, since the later empty value replaces the earlier one.
    const TypeCase cases[] = {
        {"no arguments", {}, TCefProcessType::ptBrowser},
        {"other switches only", {L"--lang=en-US", L"--no-sandbox"}, TCefProcessType::ptBrowser},
        {"renderer", {L"--type=renderer", L"--lang=en-US"}, TCefProcessType::ptRenderer},
        {"switch not first", {L"--lang=de", L"--type=gpu-process"}, TCefProcessType::ptGPU},
        {"zygote", {L"--type=zygote"}, TCefProcessType::ptZygote},
        {"utility", {L"--type=utility", L"--utility-sub-type=x"}, TCefProcessType::ptUtility},
        {"broker", {L"--type=broker"}, TCefProcessType::ptBroker},
        {"crash handler", {L"--type=crashpad-handler"}, TCefProcessType::ptCrashpad},
        {"upper-case name and value", {L"--TYPE=RENDERER"}, TCefProcessType::ptRenderer},
        {"mixed case", {L"--Type=Crashpad-Handler"}, TCefProcessType::ptCrashpad},
        {"last of two wins", {L"--type=gpu-process", L"--type=renderer"}, TCefProcessType::ptRenderer},
        {"last of two wins, reversed", {L"--type=renderer", L"--type=utility"}, TCefProcessType::ptUtility},
        {"empty value is another child", {L"--type="}, TCefProcessType::ptOther},
        {"unknown value", {L"--type=ppapi"}, TCefProcessType::ptOther},
        {"value with extra text", {L"--type=renderer2"}, TCefProcessType::ptOther},
        {"value keeps its blanks", {L"--type= renderer"}, TCefProcessType::ptOther},
        {"empty value after a real one still counts", {L"--type=renderer", L"--type="}, TCefProcessType::ptOther},
        {"no equals sign", {L"--type", L"renderer"}, TCefProcessType::ptBrowser},
        {"single dash", {L"-type=renderer"}, TCefProcessType::ptBrowser},
        {"longer switch name", {L"--types=renderer"}, TCefProcessType::ptBrowser},
        {"switch as a value elsewhere", {L"--x=--type=renderer"}, TCefProcessType::ptBrowser},
        {"non-ASCII letters do not fold", {L"--TYPE=RENDERER\u0130"}, TCefProcessType::ptOther},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the name tells
    // which row failed.
    for (const auto& c : cases) EXPECT_EQ(TypeOf(c.args), c.expected) << c.name;
}

TEST(ProcessType, ShutdownLevelAndRenderHandlerByKind) {
    // An empty optional means there is no level to apply, which differs from a level of 0.
    EXPECT_FALSE(ShutdownLevelFor(TCefProcessType::ptBrowser).has_value());
    // Windows ends processes with higher levels first, so 0x100 keeps the crash handler running
    // after the children at 0x27F.
    EXPECT_EQ(ShutdownLevelFor(TCefProcessType::ptCrashpad), 0x100u);
    // ptOther is in the list, so a child of an unrecognized kind still gets the common level.
    for (auto kind : {TCefProcessType::ptRenderer, TCefProcessType::ptZygote, TCefProcessType::ptGPU, TCefProcessType::ptUtility,
                      TCefProcessType::ptBroker, TCefProcessType::ptOther}) {
        // A scoped enum has no stream output of its own, hence the cast to a number for the
        // failure message.
        EXPECT_EQ(ShutdownLevelFor(kind), 0x27Fu) << static_cast<int>(kind);
    }
    EXPECT_TRUE(OffersRenderProcessHandler(TCefProcessType::ptRenderer));
    EXPECT_TRUE(OffersRenderProcessHandler(TCefProcessType::ptZygote));
    EXPECT_FALSE(OffersRenderProcessHandler(TCefProcessType::ptGPU));
    EXPECT_FALSE(OffersRenderProcessHandler(TCefProcessType::ptOther));
}

TEST(BindingMessages, LoadErrorTextShowsCodeAsEightUpperCaseHexDigits) {
    // 0x7E needs two digits and is padded with six zeros; the system message loses its closing
    // full stop and line break.
    EXPECT_EQ(LoadErrorText(0x7E, L"The specified module could not be found.\r\n"),
              L"Error loading libcef.dll\r\n\r\nError code : 0x0000007E\r\n"
              L"The specified module could not be found");
    // A code with the top bit set fills all eight digits without a sign, and a message with
    // nothing to trim stays whole.
    EXPECT_EQ(LoadErrorText(0xC000012F, L"x"), L"Error loading libcef.dll\r\n\r\nError code : 0xC000012F\r\nx");
}

TEST(BindingMessages, UnsupportedVersionTextIsOneHeadingAndOneSentence) {
    const std::wstring text = UnsupportedVersionText();
    const std::wstring_view heading = L"Unsupported CEF version !\r\n\r\n";
    // This must stop the test on a mismatch: substr below throws if the text is shorter than the
    // heading, while substr(0, n) here merely yields what there is.
    ASSERT_EQ(text.substr(0, heading.size()), heading);
    const std::wstring sentence = text.substr(heading.size());
    EXPECT_EQ(sentence.find(L"\n"), std::wstring::npos);
    EXPECT_EQ(sentence.back(), L'.');
}

}  // namespace
