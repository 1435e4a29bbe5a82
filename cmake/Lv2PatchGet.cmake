# LV2 hosts learn a parameter's value only from a patch:Set the plug-in sends.
# The framework's LV2 wrapper
# (modules/juce_audio_plugin_client/juce_audio_plugin_client_LV2.cpp, class
# LV2PluginInstance, its run()) sends one only when a value changes, and
# ignores the patch:Get a host sends to ask for all of them. So a host that
# asks shows 0 for every value that never changed, the defaults above all.
#
# The wrapper is compiled from a copy that answers patch:Get by marking every
# parameter as changed; the wrapper's own loop then sends a patch:Set for each
# in the same run. Nothing else in the wrapper changes. A framework whose
# wrapper already handles patch:Get, or whose code no longer has the lines
# this edits, is built as it is (with a warning in the second case).

set(qs_lv2_wrapper "${JUCE_SOURCE_DIR}/modules/juce_audio_plugin_client/juce_audio_plugin_client_LV2.cpp")
set(qs_lv2_wrapper_copy "${CMAKE_BINARY_DIR}/lv2_wrapper/juce_audio_plugin_client_LV2.cpp")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${qs_lv2_wrapper}")

file(READ "${qs_lv2_wrapper}" qs_text)

# Each edit: the wrapper's line it follows, and what goes after it.
set(qs_anchor_parameter_storage [[
    struct Options
    {
        bool parameterValue, gestureBegin, gestureEnd;
    };
]])
set(qs_insert_parameter_storage [[

    // Marks every parameter as changed, so the next run announces them all.
    void announceEveryValue() noexcept
    {
        for (auto* param : legacyParameters)
            stateCache.setValueAndBits ((size_t) param->getParameterIndex(), param->getValue(), newClientValue);
    }
]])
set(qs_anchor_run [[
            patchSetHelper.processPatchSet (event, Callback { *this });
]])
set(qs_insert_run [[

            if (isPatchGet (event))
                parameters.announceEveryValue();
]])
set(qs_anchor_deactivate [[
    void deactivate() {}
]])
set(qs_insert_deactivate [[

    bool isPatchGet (const LV2_Atom_Event* event) const noexcept
    {
        return (event->body.type == mLV2_ATOM__Object || event->body.type == mLV2_ATOM__Blank)
            && reinterpret_cast<const LV2_Atom_Object*> (&event->body)->body.otype == mLV2_PATCH__Get;
    }
]])
set(qs_anchor_urids [[
    X (LV2_PATCH__Set)
]])
set(qs_insert_urids [[
    X (LV2_PATCH__Get)
    X (LV2_ATOM__Object)
    X (LV2_ATOM__Blank)
]])

string(FIND "${qs_text}" "LV2_PATCH__Get" qs_already_answers)
if(NOT qs_already_answers EQUAL -1)
    message(STATUS "The framework's LV2 wrapper handles patch:Get itself; building it unchanged")
    return()
endif()

set(qs_patched "${qs_text}")
foreach(edit parameter_storage run deactivate urids)
    string(FIND "${qs_patched}" "${qs_anchor_${edit}}" first)
    string(FIND "${qs_patched}" "${qs_anchor_${edit}}" last REVERSE)
    if(first EQUAL -1 OR NOT first EQUAL last)
        message(WARNING "The framework's LV2 wrapper (${qs_lv2_wrapper}) differs from the one this build "
                        "knows, so the LV2 plug-in is built without answering patch:Get: hosts that ask "
                        "for parameter values will not see those that never changed.")
        return()
    endif()
    string(REPLACE "${qs_anchor_${edit}}" "${qs_anchor_${edit}}${qs_insert_${edit}}" qs_patched "${qs_patched}")
endforeach()

# Written only when it differs, so a reconfigure does not rebuild the wrapper.
file(WRITE "${qs_lv2_wrapper_copy}.new" "${qs_patched}")
configure_file("${qs_lv2_wrapper_copy}.new" "${qs_lv2_wrapper_copy}" COPYONLY)

get_target_property(qs_lv2_sources juce_audio_plugin_client_LV2 INTERFACE_SOURCES)
list(TRANSFORM qs_lv2_sources REPLACE ".*/juce_audio_plugin_client_LV2\\.cpp$" "${qs_lv2_wrapper_copy}")
set_target_properties(juce_audio_plugin_client_LV2 PROPERTIES INTERFACE_SOURCES "${qs_lv2_sources}")
