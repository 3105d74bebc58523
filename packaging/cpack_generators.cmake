# Read by cpack before each generator runs. The Debian generator strips the program itself and
# keeps its symbols for the dbgsym package; the RPM ships it stripped, without a debuginfo package.
if(CPACK_GENERATOR STREQUAL "RPM")
  set(CPACK_STRIP_FILES ON)
endif()
