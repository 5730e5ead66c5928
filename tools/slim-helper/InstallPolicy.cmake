# Run by `cmake --install`: installs the polkit action of the slimming helper
# when the install is for the whole system (its prefix lies below /usr or
# /opt), naming the helper where this install puts it. The prefix is the one
# the install is given (`cmake --install --prefix` may choose another than the
# configured one), so the action is written now, straight to where polkit
# reads its actions (below DESTDIR when that is set).
#
# Expects BRIGHTNOOK_POLICY_TEMPLATE: the action with @BRIGHTNOOK_SLIM_HELPER_PATH@.
cmake_path(SET _brightnook_prefix NORMALIZE "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "(.)/+$" "\\1" _brightnook_prefix "${_brightnook_prefix}")
if(_brightnook_prefix MATCHES "^/(usr|opt)(/|$)")
  set(BRIGHTNOOK_SLIM_HELPER_PATH "${_brightnook_prefix}/Brightnook.app/brightnook-slim-helper")
  file(READ "${BRIGHTNOOK_POLICY_TEMPLATE}" _brightnook_policy)
  set(_brightnook_action "$ENV{DESTDIR}/usr/share/polkit-1/actions/com.brightnook.slim-helper.policy")
  message(STATUS "Installing: ${_brightnook_action}")
  file(CONFIGURE OUTPUT "${_brightnook_action}" CONTENT "${_brightnook_policy}" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_brightnook_action}")
endif()
