// The one clock velk measures waits and limits by.
#pragma once

// Milliseconds of the monotonic clock: never set back, whatever the wall
// clock does; only differences mean anything.
long NowMs();
