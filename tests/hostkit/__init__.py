"""What the checks that drive the built plug-ins from outside share: what
they know of the plug-in (plugin), the test signals (signals), reading and
writing WAV files (wav), comparing a host's output with the renderer's
(compare), the saved state's format (state) and the ok:/FAIL: report
(report). Each host's checker keeps only what is particular to its host.

The test commands (cmake/Tests.cmake) put the folder above this one on
PYTHONPATH and set QS_PARAMETER_TABLE (the table the build writes from
source/processor/Parameters.h) and QS_LV2_URI (CMake's QS_LV2_URI). Run
by hand, set the three the same way, for example

  PYTHONPATH=tests QS_PARAMETER_TABLE=build/parameters.json \\
    /usr/bin/python3 -m hostkit signal out.wav 4

"python3 -m hostkit" runs the commands the shell tests share (see
__main__.py).
"""
