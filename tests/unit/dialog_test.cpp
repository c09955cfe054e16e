// The settings dialog procedure, driven through the window model alone (no
// screen): what the user does to the controls, and the settings that result.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/dialog.h"
#include "config/options.h"
#include "config/settings.h"
#include "fixture.h"
#include "platform/window.h"
#include "tests/lib/settings_file.h"

namespace {

enum Kind { FOCUS, TOGGLE, RELEASE_ARM, TRACK_ARM, SET_ARM, EDIT, PRESS, ESCAPE, ENTER };

struct Step {
    Kind kind;
    ULONG id;
    int value;
    const char *text;
};

struct DialogCase {
    const char *name;
    Record start;
    std::vector<Step> steps;
    Record want;
    int canned;
};

constexpr ULONG SLIDER = ID_SLIDER, SERVER = ID_SERVER, USER = ID_USER, PASS = ID_PASS, MSGBOX = ID_MSGBOX,
                QUIET = ID_QUIET, PORT109 = ID_PORT109;

// The last command the procedure was sent (DID_CANCEL: the steps ended the
// dialog with Cancel, whichever way they took to it).
ULONG lastCommand;

MRESULT Recorded(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_COMMAND)
        lastCommand = SHORT1FROMMP(mp1);
    return MyGetInfoDlg(hwnd, msg, mp1, mp2);
}

class DialogTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (dlg)
            DlgDestroy(dlg);
        DefaultSettings();
    }
    void Open(const Record &start)
    {
        Apply(start);
        lastCommand = 0;
        dlg = DlgCreate(Recorded, DLG_SETTINGS);
        ASSERT_NE(dlg, 0u);
    }
    int Index(ULONG id)
    {
        int i = DlgIndexOf(dlg, id);
        EXPECT_GE(i, 0) << "no control " << id;
        return i;
    }
    std::string Text(ULONG id)
    {
        char buf[TEXT_SIZE];
        WinQueryWindowText(WinWindowFromID(dlg, id), sizeof buf, buf);
        return buf;
    }
    void Do(const Step &s)
    {
        switch (s.kind) {
        case FOCUS: DlgSetFocus(dlg, Index(s.id)); break;
        case TOGGLE: DlgToggle(dlg, Index(s.id)); break;
        case RELEASE_ARM: DlgMoveArm(dlg, Index(SLIDER), s.value, 1); break;
        case TRACK_ARM: DlgMoveArm(dlg, Index(SLIDER), s.value, 0); break;
        case SET_ARM:
            WinSendDlgItemMsg(dlg, SLIDER, SLM_SETSLIDERINFO, MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_INCREMENTVALUE),
                              MPFROMSHORT(static_cast<USHORT>(s.value)));
            break;
        case EDIT: DlgEdit(dlg, Index(s.id), s.text); break;
        case PRESS: DlgPress(dlg, Index(s.id)); break;
        case ESCAPE: DlgEscape(dlg); break;
        case ENTER: DlgEnter(dlg); break;
        }
    }
    HWND dlg = 0;
};

const Record DEFAULTS = WithFlags("", "", "", FLAG_DEFAULTS, 0);
const Record PLACEHOLDERS = WithFlags("pop.example.com", "myid", "password", FLAG_DEFAULTS, 0);
const Record FROM_FILE = WithFlags("mail.test", "me", "pw", FLAG_DEFAULTS | FLAG_PORT109, 3);

Record With(Record r, int time)
{
    r.time = time;
    return r;
}

const DialogCase cases[] = {
    {"OkStoresPlaceholders", DEFAULTS, {{PRESS, DID_OK, 0, nullptr}}, PLACEHOLDERS, 0},
    {"OkKeepsTheFile", FROM_FILE, {{PRESS, DID_OK, 0, nullptr}}, FROM_FILE, 0},
    {"ReleasedArmSetsTime", DEFAULTS, {{RELEASE_ARM, 0, 11, nullptr}, {PRESS, DID_OK, 0, nullptr}},
     With(PLACEHOLDERS, 11), 0},
    {"ArmBeyondTheEndStops", DEFAULTS, {{RELEASE_ARM, 0, 40, nullptr}, {PRESS, DID_OK, 0, nullptr}},
     With(PLACEHOLDERS, 11), 0},
    {"TrackingArmLeavesTime", DEFAULTS, {{TRACK_ARM, 0, 5, nullptr}, {PRESS, DID_OK, 0, nullptr}}, PLACEHOLDERS, 0},
    {"CheckClickTakesArm", DEFAULTS,
     {{SET_ARM, 0, 7, nullptr}, {TOGGLE, QUIET, 0, nullptr}, {TOGGLE, QUIET, 0, nullptr}, {PRESS, DID_OK, 0, nullptr}},
     With(PLACEHOLDERS, 7), 0},
    {"EnteringFieldTakesArm", DEFAULTS,
     {{SET_ARM, 0, 4, nullptr}, {FOCUS, USER, 0, nullptr}, {PRESS, DID_OK, 0, nullptr}}, With(PLACEHOLDERS, 4), 0},
    {"FileTimeBeyondSliderFollowsChange", With(FROM_FILE, 200),
     {{TOGGLE, MSGBOX, 0, nullptr}, {TOGGLE, MSGBOX, 0, nullptr}, {PRESS, DID_OK, 0, nullptr}}, With(FROM_FILE, 11),
     0},
    {"ChecksAndTexts", DEFAULTS,
     {{TOGGLE, QUIET, 0, nullptr},
      {TOGGLE, PORT109, 0, nullptr},
      {TOGGLE, MSGBOX, 0, nullptr},
      {EDIT, SERVER, 0, "srv"},
      {EDIT, USER, 0, "u"},
      {EDIT, PASS, 0, "secret"},
      {PRESS, DID_OK, 0, nullptr}},
     WithFlags("srv", "u", "secret", FLAG_AUTOEXIT | FLAG_NEWONLY | FLAG_QUIET | FLAG_PORT109 | FLAG_QUERYCURSOR, 0),
     0},
    {"Port109UncheckedSaves110", FROM_FILE, {{TOGGLE, PORT109, 0, nullptr}, {PRESS, DID_OK, 0, nullptr}},
     WithFlags("mail.test", "me", "pw", FLAG_DEFAULTS, 3), 0},
    {"CancelChangesOnlyTime", FROM_FILE,
     {{EDIT, SERVER, 0, "other"}, {TOGGLE, QUIET, 0, nullptr}, {RELEASE_ARM, 0, 6, nullptr}, {PRESS, DID_CANCEL, 0, nullptr}},
     With(FROM_FILE, 6), 1},
    // "|" ends a field in the settings file: no entry field takes it, typed or pasted.
    {"SeparatorRefused", DEFAULTS,
     {{EDIT, SERVER, 0, "|mail|.test|"}, {EDIT, PASS, 0, "pa|ss"}, {PRESS, DID_OK, 0, nullptr}},
     WithFlags("mail.test", "myid", "pass", FLAG_DEFAULTS, 0), 0},
    {"ControlBytesRefused", DEFAULTS, {{EDIT, USER, 0, "a\tb\nc\x7f"}, {PRESS, DID_OK, 0, nullptr}},
     WithFlags("pop.example.com", "abc", "password", FLAG_DEFAULTS, 0), 0},
    {"EscapeIsCancel", FROM_FILE, {{EDIT, PASS, 0, "x"}, {TOGGLE, PORT109, 0, nullptr}, {ESCAPE, 0, 0, nullptr}},
     FROM_FILE, 1},
    // Enter presses the button that has the focus, and OK from anywhere else.
    {"EnterOnFirstTabStopIsOk", DEFAULTS, {{ENTER, 0, 0, nullptr}}, PLACEHOLDERS, 0},
    {"EnterInAFieldIsOk", DEFAULTS, {{EDIT, USER, 0, "u"}, {FOCUS, USER, 0, nullptr}, {ENTER, 0, 0, nullptr}},
     WithFlags("pop.example.com", "u", "password", FLAG_DEFAULTS, 0), 0},
    {"EnterOnCancelIsCancel", FROM_FILE, {{EDIT, PASS, 0, "x"}, {FOCUS, DID_CANCEL, 0, nullptr}, {ENTER, 0, 0, nullptr}},
     FROM_FILE, 1},
    {"EnterOnACheckBoxIsOk", DEFAULTS, {{FOCUS, QUIET, 0, nullptr}, {ENTER, 0, 0, nullptr}}, PLACEHOLDERS, 0},
};

class DialogSequence : public DialogTest, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(DialogSequence, GivesSettings)
{
    const DialogCase &c = GetParam();
    Open(c.start);
    for (const Step &s : c.steps)
        Do(s);
    ULONG result = 0;
    ASSERT_TRUE(DlgDismissed(dlg, &result));
    EXPECT_EQ(result, 1u);
    EXPECT_EQ(Snapshot(), c.want);
    EXPECT_EQ(lastCommand == DID_CANCEL, c.canned != 0);
}

INSTANTIATE_TEST_SUITE_P(Dialog, DialogSequence, ::testing::ValuesIn(cases), ByName());

TEST_F(DialogTest, InitShowsTheSettings)
{
    Open(WithFlags("mail.test", "me", "pw", FLAG_AUTOEXIT | FLAG_ERRORS | FLAG_QUIET | FLAG_PORT109 | FLAG_ALTPOINT,
                   5));
    EXPECT_EQ(Text(SERVER), "mail.test");
    EXPECT_EQ(Text(USER), "me");
    EXPECT_EQ(Text(PASS), "pw");
    EXPECT_EQ(Text(103), "6");
    MRESULT arm = WinSendDlgItemMsg(dlg, SLIDER, SLM_QUERYSLIDERINFO,
                                    MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_INCREMENTVALUE), 0);
    EXPECT_EQ(SHORT1FROMMP(arm), 5);
    const struct {
        ULONG id;
        int check;
    } want[] = {{113, 0}, {116, 1}, {117, 0}, {118, 1}, {129, 1}, {119, 1}, {121, 1}, {128, 0}};
    for (const auto &w : want)
        EXPECT_EQ(WinSendDlgItemMsg(dlg, w.id, BM_QUERYCHECK, 0, 0), static_cast<MRESULT>(w.check)) << w.id;
    EXPECT_EQ(DlgControlAt(dlg, DlgFocus(dlg))->id, SLIDER);  // the first tab stop
    EXPECT_FALSE(DlgDismissed(dlg, nullptr));
}

TEST_F(DialogTest, TimeZeroKeepsTheLabel)
{
    Open(WithFlags("", "", "", FLAG_DEFAULTS, 0));
    EXPECT_EQ(Text(103), "1");
    EXPECT_EQ(Text(SERVER), "pop.example.com");
}

TEST_F(DialogTest, QueryTextFitsTheBuffer)
{
    Open(DEFAULTS);
    HWND server = WinWindowFromID(dlg, SERVER);
    char buf[8] = "xxxxxxx";
    EXPECT_EQ(WinQueryWindowText(server, 5, buf), 4);
    EXPECT_STREQ(buf, "pop.");
    EXPECT_EQ(WinQueryWindowText(server, 1, buf), 0);
    EXPECT_STREQ(buf, "");
    buf[0] = 'x';
    EXPECT_EQ(WinQueryWindowText(server, 0, buf), 0);
    EXPECT_EQ(buf[0], 'x');
}

// Entry fields hold what a text setting holds, cut on a whole character.
TEST_F(DialogTest, EntryLimitIsTheSettings)
{
    Open(DEFAULTS);
    EXPECT_EQ(DLG_ENTRY_MAX, static_cast<size_t>(TEXT_SIZE - 1));
    std::string ascii(300, 'a'), wide = std::string(TEXT_SIZE - 2, 'b') + "\xc3\xa9";
    DlgEdit(dlg, Index(SERVER), ascii.c_str());
    EXPECT_EQ(Text(SERVER), std::string(TEXT_SIZE - 1, 'a'));
    DlgEdit(dlg, Index(USER), wide.c_str());
    EXPECT_EQ(Text(USER), std::string(TEXT_SIZE - 2, 'b'));  // "é" would not fit whole
}

// At the limit an entry field's text is cut on a character: a sequence the
// limit cuts short goes whole, a byte that is no UTF-8 is a unit of its own.
struct CutCase {
    const char *src;
    const char *want;  // in 5 bytes
};
const CutCase cutCases[] = {
    {"abcdefg", "abcde"},
    {"abc\xc3\xa9z", "abc\xc3\xa9"},          // ends on the limit: stays
    {"abcd\xc3\xa9", "abcd"},                  // two bytes, cut after one
    {"abc\xe2\x82\xac", "abc"},               // three, cut after two
    {"abcd\xe2\x82\xac", "abcd"},             // three, cut after one
    {"ab\xf0\x9f\x93\xac", "ab"},             // four, cut after three
    {"a\xf0\x9f\x93\xac", "a\xf0\x9f\x93\xac"},  // four, whole
    {"ab\x01" "c|d\xc3\xa9", "abcd"},            // refused bytes first dropped
    {"abcd\xff\x80", "abcd\xff"},              // no UTF-8: nothing to keep whole
};
TEST(DialogEntry, CutsOnACharacter)
{
    for (const CutCase &c : cutCases) {
        char out[6];
        size_t n = DlgEntryText(out, sizeof out, c.src);
        EXPECT_STREQ(out, c.want) << c.src;
        EXPECT_EQ(n, std::strlen(c.want)) << c.src;
    }
}

// Every check box of the table goes to its own bit of the settings file and
// back, through the dialog.
TEST_F(DialogTest, CheckFlagsRoundTrip)
{
    for (const CheckFlag &f : checkFlags) {
        Open(WithFlags("s", "u", "p", 0, 0));
        DlgToggle(dlg, Index(f.id));
        DlgPress(dlg, Index(DID_OK));
        EXPECT_EQ(*f.value, 1) << f.id;
        EXPECT_EQ(Snapshot(), WithFlags("s", "u", "p", f.bit, 0)) << f.id;
        DlgDestroy(dlg);
        dlg = 0;
    }
}

struct LabelCase {
    const char *text;
    int icon;
    const char *label;
    int mnemonic;
};
const LabelCase labelCases[] = {
    {"#260\t~Ok", 260, "Ok", 0}, {"#261\t~Cancel", 261, "Cancel", 0}, {"Sa~ve", 0, "Save", 2},
    {"plain", 0, "plain", -1},    {"#7", 7, "", -1},                   {"end~", 0, "end~", -1},
};
TEST(DialogLabel, ParsesIconAndMnemonic)
{
    for (const LabelCase &c : labelCases) {
        DlgLabel l;
        DlgParseLabel(c.text, &l);
        EXPECT_EQ(l.icon, c.icon) << c.text;
        EXPECT_STREQ(l.text, c.label) << c.text;
        EXPECT_EQ(l.mnemonic, c.mnemonic) << c.text;
    }
}

TEST_F(DialogTest, MnemonicsDefaultAndTabOrder)
{
    Open(DEFAULTS);
    EXPECT_EQ(DlgMnemonic(dlg, 'o'), Index(DID_OK));
    EXPECT_EQ(DlgMnemonic(dlg, 'C'), Index(DID_CANCEL));
    EXPECT_EQ(DlgMnemonic(dlg, 'x'), -1);
    EXPECT_EQ(DlgDefaultButton(dlg), Index(DID_OK));
    const ULONG order[] = {ID_SLIDER, ID_OK,      ID_SERVER,  ID_USER,    ID_PASS,    ID_CANCEL,      ID_MSGBOX,
                           ID_AUTOEXIT, ID_NEWONLY, ID_ERRORS, ID_QUIET, ID_PORT109, ID_ALTPOINT, ID_QUERYCURSOR};
    for (size_t i = 0; i < std::size(order); i++) {
        EXPECT_EQ(DlgControlAt(dlg, DlgFocus(dlg))->id, order[i]);
        DlgSetFocus(dlg, DlgNextTab(dlg, 1));
    }
    EXPECT_EQ(DlgControlAt(dlg, DlgFocus(dlg))->id, ID_SLIDER);  // round again
    DlgSetFocus(dlg, DlgNextTab(dlg, -1));
    EXPECT_EQ(DlgControlAt(dlg, DlgFocus(dlg))->id, ID_QUERYCURSOR);
}

// The template's lower-left origin, in a screen's units from the top left.
TEST_F(DialogTest, GeometryFromTheTopLeft)
{
    Open(DEFAULTS);
    const DlgScale px = {3, 2, 2, 1};  // 1.5 px a unit across, 2 down
    DlgRect f = DlgFrameRect(dlg, px);
    EXPECT_EQ(f.cx, 441);
    EXPECT_EQ(f.cy, 364);
    DlgRect ok = DlgControlRect(dlg, Index(DID_OK), px);  // 227, 150, 54 x 20
    EXPECT_EQ(ok.x, 341);
    EXPECT_EQ(ok.y, (182 - 170) * 2);
    EXPECT_EQ(ok.cx, 81);
    EXPECT_EQ(ok.cy, 40);
    DlgRect qc = DlgControlRect(dlg, Index(ID_QUERYCURSOR), px);  // 113, 8, 75 x 10
    EXPECT_EQ(qc.y, (182 - 18) * 2);
    EXPECT_EQ(qc.x, 170);  // 169.5 rounds up
}

// SetSysMenu on frames with a system menu of their own.
MRESULT SysMenuProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_INITDLG) {
        SetSysMenu(hwnd);
        return FALSE;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

struct MenuCase {
    const char *name;
    std::vector<DlgMenuItem> menu;
    std::vector<USHORT> stay;
};

const USHORT DIS = MIA_DISABLED;
const MenuCase menuCases[] = {
    {"DisabledGo",
     {{SC_RESTORE, DIS}, {SC_MOVE, 0}, {SC_SIZE, DIS}, {SC_MINIMIZE, DIS}, {SC_MAXIMIZE, 0}, {SC_HIDE, DIS},
      {SC_CLOSE, 0}, {SC_TASKMANAGER, DIS}, {0x9000, DIS}},
     {SC_MOVE, SC_MAXIMIZE, SC_CLOSE, 0x9000}},
    {"EnabledStay",
     {{SC_RESTORE, 0}, {SC_MOVE, 0}, {SC_CLOSE, 0}},
     {SC_RESTORE, SC_MOVE, SC_CLOSE}},
    {"Empty", {}, {}},
};

class SysMenu : public ::testing::TestWithParam<MenuCase> {};

TEST_P(SysMenu, KeepsEnabledEntries)
{
    const MenuCase &c = GetParam();
    static const DlgItem item = {1, CLS_BUTTON, "~Ok", 10, 10, 40, 12, WS_VISIBLE | WS_TABSTOP, 0, 0, 0, 0};
    const DlgTemplate tpl = {900, "test", 0, 0, 100, 50, WS_VISIBLE, FCF_TITLEBAR | FCF_SYSMENU, 0, &item, 1,
                             c.menu.data(), static_cast<int>(c.menu.size())};
    HWND dlg = DlgCreateFrom(SysMenuProc, &tpl);
    ASSERT_NE(dlg, 0u);
    HWND menu = WinWindowFromID(dlg, FID_SYSMENU);
    ASSERT_NE(menu, 0u);
    std::vector<USHORT> stay;
    for (const DlgMenuItem &m : c.menu) {
        MENUITEM mi = {};
        if (WinSendMsg(menu, MM_QUERYITEM, MPFROM2SHORT(m.id, TRUE), reinterpret_cast<MPARAM>(&mi))) {
            EXPECT_EQ(mi.id, m.id);
            stay.push_back(m.id);
        }
    }
    EXPECT_EQ(stay, c.stay);
    DlgDestroy(dlg);
}

INSTANTIATE_TEST_SUITE_P(Dialog, SysMenu, ::testing::ValuesIn(menuCases), ByName());

TEST_F(DialogTest, TemplateHasNoSysMenu)
{
    Open(DEFAULTS);
    EXPECT_EQ(WinWindowFromID(dlg, FID_SYSMENU), 0u);
    EXPECT_EQ(WinSendMsg(0, MM_QUERYITEM, MPFROM2SHORT(SC_CLOSE, TRUE), 0), 0u);
}

}  // namespace
