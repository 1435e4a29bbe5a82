# cmake --install build              -> ~/.vst3 and ~/.lv2 (a user install)
# cmake --install build --prefix DIR -> DIR/lib/vst3 and DIR/lib/lv2

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    set(CMAKE_INSTALL_PREFIX "$ENV{HOME}" CACHE PATH "Install prefix: your home folder installs into ~/.vst3 and ~/.lv2" FORCE)
endif()

# Decided when installing, since --prefix may differ from the configured one.
install(CODE [[
    if(CMAKE_INSTALL_PREFIX STREQUAL "$ENV{HOME}")
        set(QS_VST3_SUBDIR ".vst3")
        set(QS_LV2_SUBDIR ".lv2")
    else()
        set(QS_VST3_SUBDIR "lib/vst3")
        set(QS_LV2_SUBDIR "lib/lv2")
    endif()
]])

set(qs_artefacts "${CMAKE_CURRENT_BINARY_DIR}/QuorvelSillow_artefacts/$<CONFIG>")
install(DIRECTORY "${qs_artefacts}/VST3/Quorvel Sillow.vst3" DESTINATION "\${QS_VST3_SUBDIR}" USE_SOURCE_PERMISSIONS)
install(DIRECTORY "${qs_artefacts}/LV2/Quorvel Sillow.lv2" DESTINATION "\${QS_LV2_SUBDIR}" USE_SOURCE_PERMISSIONS)
