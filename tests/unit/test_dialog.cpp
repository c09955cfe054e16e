// The settings dialog procedure, driven through the window model alone (no
// screen): what the user does to the controls, and the settings that result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/dialog.h"
#include "config/settings.h"
#include "control/startup.h"
#include "fixture.h"
#include "platform/window.h"

namespace {

// Replays a user's actions on the settings dialog and compares the settings left behind. Each
// table case goes through Open, which applies the starting settings and creates the dialog, then
// through Do for each step, and ends with a comparison of the stored settings and WasCanned. Those
// are globals shared with the dialog procedure, so TearDown resets them. Further tests look at the
// freshly opened dialog and at text queries, and the SysMenu ones build small dialogs of their own
// to see which menu entries SetSysMenu keeps.
enum Kind { FOCUS, TOGGLE, RELEASE_ARM, TRACK_ARM, SET_ARM, EDIT, PRESS, ESCAPE };

// Which fields count depends on kind: value serves the three arm steps, which go to SLIDER
// whatever id says, text serves EDIT alone, and ESCAPE uses none of them.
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

constexpr ULONG SLIDER = 101, SERVER = 104, USER = 108, PASS = 109, MSGBOX = 113, QUIET = 129, PORT109 = 119;

class DialogTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // dlg stays 0 when a test never opened the dialog or creating it failed.
        if (dlg)
            DlgDestroy(dlg);
        DefaultSettings();
        WasCanned = 0;
    }
    void Open(const Record &start)
    {
        // The settings must be in place before the dialog is created, since the controls are
        // filled from them at that point.
        Apply(start);
        WasCanned = 0;
        dlg = DlgCreate(MyGetInfoDlg, DLG_SETTINGS);
        ASSERT_NE(dlg, 0u);
    }
    // The Dlg calls take a control's position while the Win calls take its id; this turns the id
    // into the position.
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
        // The last argument tells a released arm (1) from one still being dragged (0). The table
        // expects only the release to change the time.
        case RELEASE_ARM: DlgMoveArm(dlg, Index(SLIDER), s.value, 1); break;
        case TRACK_ARM: DlgMoveArm(dlg, Index(SLIDER), s.value, 0); break;
        case SET_ARM:
            // Moves the arm by message, with no user action, so the table expects the time to
            // follow only at a later check click or field entry.
            WinSendDlgItemMsg(dlg, SLIDER, SLM_SETSLIDERINFO, MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_INCREMENTVALUE),
                              MPFROMSHORT(static_cast<USHORT>(s.value)));
            break;
        case EDIT: DlgEdit(dlg, Index(s.id), s.text); break;
        case PRESS: DlgPress(dlg, Index(s.id)); break;
        case ESCAPE: DlgEscape(dlg); break;
        }
    }
    HWND dlg = 0;
};

const Record DEFAULTS = WithFlags("", "", "", 0x87, 0);
const Record PLACEHOLDERS = WithFlags("pop.example.com", "myid", "password", 0x87, 0);
// 0xA7 is 0x87 with 0x20 added, the bit that unchecking PORT109 clears again in the table.
const Record FROM_FILE = WithFlags("mail.test", "me", "pw", 0xA7, 3);  // port 109

// Takes the record by value, so the shared constants stay as they are.
Record With(Record r, int time)
{
    r.time = time;
    return r;
}

// The slider's highest time is 11, so an arm moved to 40 and a file time of 200 both end there.
// Toggling a check twice restores its flag but still makes the dialog take the arm's position. In
// ChecksAndTexts the three toggles flip 0x31, turning 0x87 into 0xB6. Cancel drops texts and
// checks yet keeps a released arm's time. The records above must stay defined before this table,
// which copies them during start-up.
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
     WithFlags("srv", "u", "secret", 0xB6, 0), 0},
    {"Port109UncheckedSaves110", FROM_FILE, {{TOGGLE, PORT109, 0, nullptr}, {PRESS, DID_OK, 0, nullptr}},
     WithFlags("mail.test", "me", "pw", 0x87, 3), 0},
    {"CancelChangesOnlyTime", FROM_FILE,
     {{EDIT, SERVER, 0, "other"}, {TOGGLE, QUIET, 0, nullptr}, {RELEASE_ARM, 0, 6, nullptr}, {PRESS, DID_CANCEL, 0, nullptr}},
     With(FROM_FILE, 6), 1},
    {"EscapeIsCancel", FROM_FILE, {{EDIT, PASS, 0, "x"}, {TOGGLE, PORT109, 0, nullptr}, {ESCAPE, 0, 0, nullptr}},
     FROM_FILE, 1},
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
    // The result is 1 for OK, Cancel and Escape alike; only WasCanned tells them apart.
    EXPECT_EQ(result, 1u);
    EXPECT_EQ(Snapshot(), c.want);
    EXPECT_EQ(WasCanned, c.canned);
}

INSTANTIATE_TEST_SUITE_P(Dialog, DialogSequence, ::testing::ValuesIn(cases), ByName());

TEST_F(DialogTest, InitShowsTheSettings)
{
    Open(WithFlags("mail.test", "me", "pw", 0x7A, 5));
    EXPECT_EQ(Text(SERVER), "mail.test");
    EXPECT_EQ(Text(USER), "me");
    EXPECT_EQ(Text(PASS), "pw");
    // The label shows the time plus one: 5 gives "6".
    EXPECT_EQ(Text(103), "6");
    MRESULT arm = WinSendDlgItemMsg(dlg, SLIDER, SLM_QUERYSLIDERINFO,
                                    MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_INCREMENTVALUE), 0);
    EXPECT_EQ(SHORT1FROMMP(arm), 5);
    // Listed in the order of the flag bits, lowest first: 0x7A reads 0, 1, 0, 1, 1, 1, 1, 0.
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
    Open(WithFlags("", "", "", 0x87, 0));
    EXPECT_EQ(Text(103), "1");
    // An empty server setting is shown as the placeholder, which is why OK then stores it.
    EXPECT_EQ(Text(SERVER), "pop.example.com");
}

TEST_F(DialogTest, QueryTextFitsTheBuffer)
{
    Open(DEFAULTS);
    HWND server = WinWindowFromID(dlg, SERVER);
    char buf[8] = "xxxxxxx";
    // The size includes the closing NUL: 5 leaves room for four characters, 1 for the NUL alone,
    // and 0 means nothing may be written.
    EXPECT_EQ(WinQueryWindowText(server, 5, buf), 4);
    EXPECT_STREQ(buf, "pop.");
    EXPECT_EQ(WinQueryWindowText(server, 1, buf), 0);
    EXPECT_STREQ(buf, "");
    // The call before left a NUL here, so a fresh mark is needed to notice a write.
    buf[0] = 'x';
    EXPECT_EQ(WinQueryWindowText(server, 0, buf), 0);
    EXPECT_EQ(buf[0], 'x');
}

// SetSysMenu on frames with a system menu of their own.
MRESULT SysMenuProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_INITDLG) {
        // Runs while the dialog is being created, so the menu is already trimmed when
        // DlgCreateFrom returns.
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
// Being disabled is not enough to be removed: 0x9000 is disabled and stays, while the disabled SC_
// entries go.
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
    // The template points at item and at the case's menu entries, and both outlive the dialog,
    // which is destroyed before the test returns.
    const DlgTemplate tpl = {900, "test", 0, 0, 100, 50, WS_VISIBLE, FCF_TITLEBAR | FCF_SYSMENU, 0, &item, 1,
                             c.menu.data(), static_cast<int>(c.menu.size())};
    HWND dlg = DlgCreateFrom(SysMenuProc, &tpl);
    ASSERT_NE(dlg, 0u);
    HWND menu = WinWindowFromID(dlg, FID_SYSMENU);
    // Holds for the Empty case too: a menu without entries is still a window.
    ASSERT_NE(menu, 0u);
    std::vector<USHORT> stay;
    for (const DlgMenuItem &m : c.menu) {
        MENUITEM mi = {};
        // Asks for each original entry by id; an answer of 0 means it is gone. Going through
        // c.menu in order lets stay be compared directly with the expected list.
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
    // A query sent to window 0, the handle just found for the absent menu, must simply answer 0.
    EXPECT_EQ(WinSendMsg(0, MM_QUERYITEM, MPFROM2SHORT(SC_CLOSE, TRUE), 0), 0u);
}

}  // namespace
