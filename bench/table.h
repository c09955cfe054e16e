// The rows every part of the benchmark prints, as one Markdown table.
#pragma once

#include <cstdio>

inline void TableHeader()
{
    std::printf("| Measure | velk | Reference | Ratio | Goal | Met |\n");
    std::printf("|---|---|---|---|---|---|\n");
}

inline void TableRow(const char *measure, const char *velk, const char *reference, const char *ratio,
                     const char *goal, const char *met)
{
    std::printf("| %s | %s | %s | %s | %s | %s |\n", measure, velk, reference, ratio, goal, met);
    std::fflush(stdout);
}
