#pragma once

#include "responses/ResponseChecks.h"

// The shared response checks (source/responses/ResponseChecks.h) as test
// expectations: every problem they find fails the test.
namespace responsechecks
{
// Size, chunk order and every header field but the PEAK time stamp.
void expectFourChunkLayout (const char* image, std::size_t size);

// The response's shape; returns what it measured, for checks of a
// particular file.
std::array<ChannelFigures, 2> expectResponseShape (const char* image);
}
