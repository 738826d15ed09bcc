# The page bridge's platform-free part: the message reader, reply envelopes and access decisions.
add_library(tivli_bridge STATIC
  src/bridge/access.cpp
  src/bridge/message.cpp)
target_include_directories(tivli_bridge PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(tivli_bridge PUBLIC tivli_core nlohmann_json::nlohmann_json)

tivli_add_gtest(bridge_unit_tests LABELS unit
  SOURCES tests/bridge/message_test.cpp
  LIBS tivli_bridge)
