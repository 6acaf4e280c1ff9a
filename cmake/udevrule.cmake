# rx_udev_rule_header(OUT_DIR): writes OUT_DIR/udevruleline.h with the one
# rule line of packaging/70-rx330-updater.rules (the file the package
# installs) as UdevRule::kRuleLine, so that rx330ctl and the web page quote
# that file instead of a copy of it. The caller adds OUT_DIR to the include
# path of the targets that include device/udevrule.h.
function(rx_udev_rule_header out_dir)
  get_filename_component(top "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/.." ABSOLUTE)
  set(rule_file "${top}/packaging/70-rx330-updater.rules")
  file(STRINGS "${rule_file}" rule_lines REGEX "^[^#]*[^ \t#]")
  list(LENGTH rule_lines count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${rule_file}: expected one rule line, found ${count}")
  endif()
  string(REPLACE "\\" "\\\\" rule "${rule_lines}")
  string(REPLACE "\"" "\\\"" rule "${rule}")
  file(CONFIGURE OUTPUT "${out_dir}/udevruleline.h" CONTENT
    "// Made by cmake/udevrule.cmake from packaging/70-rx330-updater.rules; do not edit.\n#pragma once\n\nnamespace UdevRule {\nconstexpr const char *kRuleLine = \"${rule}\";\n}\n")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${rule_file}")
endfunction()
