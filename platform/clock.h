// The one clock velk measures waits and limits by.
#pragma once

// Milliseconds of the monotonic clock: never set back, whatever the wall
// clock does; only differences mean anything.
long NowMs();
// The same on the clock that also runs while the machine is suspended
// (CLOCK_BOOTTIME): a wait that took longer on it than on NowMs spanned a
// suspend.
long BootMs();
