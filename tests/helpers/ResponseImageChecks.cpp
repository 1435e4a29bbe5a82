/*
 * Turns the problem lists of the layout and shape checks into non-fatal gtest expectations that
 * print one problem per line.
 */
#include "ResponseImageChecks.h"

#include <gtest/gtest.h>

namespace responsechecks
{
void expectFourChunkLayout (const char* image, std::size_t size)
{
    const auto problems = layoutProblems (image, size);
    EXPECT_TRUE (problems.isEmpty()) << problems.joinIntoString ("\n");
}

// The figures are returned even when the expectation fails.
std::array<ChannelFigures, 2> expectResponseShape (const char* image)
{
    const auto shape = measureShape (image);
    EXPECT_TRUE (shape.problems.isEmpty()) << shape.problems.joinIntoString ("\n");
    return shape.figures;
}
}
