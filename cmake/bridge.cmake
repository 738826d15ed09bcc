# The page bridge's platform-free part: the message reader, reply envelopes and access decisions.
add_library(tivli_bridge STATIC
  src/bridge/access.cpp
  src/bridge/bridge.cpp
  src/bridge/message.cpp
  src/bridge/operations.cpp
  src/bridge/reply.cpp
  src/bridge/scripts.cpp)
target_include_directories(tivli_bridge PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(tivli_bridge PUBLIC tivli_core nlohmann_json::nlohmann_json)

tivli_add_gtest(bridge_unit_tests LABELS unit
  SOURCES tests/bridge/message_test.cpp tests/bridge/bridge_test.cpp
  LIBS tivli_bridge)
target_compile_definitions(bridge_unit_tests PRIVATE TIVLI_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# The capabilities against the tables, once both are built: a mismatch fails the build.
add_executable(tivli_check_policy tools/gen-policy/check_policy.cpp)
target_link_libraries(tivli_check_policy PRIVATE tivli_bridge)
add_custom_command(
  OUTPUT "${TIVLI_GENERATED_DIR}/policy/checked.stamp"
  COMMAND tivli_check_policy
  COMMAND ${CMAKE_COMMAND} -E touch "${TIVLI_GENERATED_DIR}/policy/checked.stamp"
  DEPENDS tivli_check_policy
  COMMENT "Checking the capabilities against the command and operation tables")
add_custom_target(tivli_policy_check ALL DEPENDS "${TIVLI_GENERATED_DIR}/policy/checked.stamp")
