# The parameter definitions (source/processor/Parameters.h) written out as
# JSON for what reads them outside the plug-in's code: the Python host
# checks (tests/hostkit), the framework-hosted test and the fuzz seeds. The
# build writes it again whenever the definitions change, so nothing types
# the table a second time. Built in every configuration, the fuzz build too.

add_executable(write_parameter_table tests/helpers/write_parameter_table.cpp)
target_include_directories(write_parameter_table PRIVATE source)

set(QS_PARAMETER_TABLE "${CMAKE_BINARY_DIR}/parameters.json")
add_custom_command(OUTPUT "${QS_PARAMETER_TABLE}"
    COMMAND write_parameter_table "${QS_PARAMETER_TABLE}"
    DEPENDS write_parameter_table
    COMMENT "Writing the parameter table for the tests"
    VERBATIM)
add_custom_target(parameter_table ALL DEPENDS "${QS_PARAMETER_TABLE}")
