# Reads config/manifest.json once at configure time; the core and the pages take their
# identity and the maker's addresses from this one file.
set(TIVLI_MANIFEST "${PROJECT_SOURCE_DIR}/config/manifest.json")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TIVLI_MANIFEST}")
file(READ "${TIVLI_MANIFEST}" _manifest)

macro(_manifest_get var)
  string(JSON ${var} GET "${_manifest}" ${ARGN})
endmacro()

_manifest_get(TIVLI_PRODUCT_NAME productName)
_manifest_get(TIVLI_VERSION version)
_manifest_get(TIVLI_IDENTIFIER identifier)
_manifest_get(TIVLI_PACKAGE package)
_manifest_get(TIVLI_AUTHORS authors 0)
_manifest_get(TIVLI_DESCRIPTION description)
_manifest_get(TIVLI_MAKER_DOMAIN makerDomain)
_manifest_get(TIVLI_DEFAULT_SERVER_URL defaultServerUrl)
_manifest_get(TIVLI_CLOUD_ORIGIN cloudOrigin)
_manifest_get(TIVLI_SECOND_CLOUD_ORIGIN secondCloudOrigin)
_manifest_get(TIVLI_LOCAL_SERVER_URL localServerUrl)
_manifest_get(TIVLI_DEV_URL devUrl)
_manifest_get(TIVLI_DEEP_LINK_SCHEME deepLinkSchemes 0)
_manifest_get(TIVLI_QUICK_ASK_TIMEOUT_MS quickAskTimeoutMs)
_manifest_get(TIVLI_UPDATE_ENDPOINT updater endpoints 0)
_manifest_get(TIVLI_UPDATE_PUBKEY updater pubkey)

# A distributor may override the maker's values at build time.
foreach(v TIVLI_DEFAULT_SERVER_URL TIVLI_CLOUD_ORIGIN TIVLI_SECOND_CLOUD_ORIGIN TIVLI_MAKER_DOMAIN
          TIVLI_UPDATE_ENDPOINT TIVLI_UPDATE_PUBKEY)
  if(DEFINED ${v}_OVERRIDE)
    set(${v} "${${v}_OVERRIDE}")
  endif()
endforeach()

set(TIVLI_GENERATED_DIR "${PROJECT_BINARY_DIR}/generated")
configure_file("${PROJECT_SOURCE_DIR}/src/config/manifest.h.in"
               "${TIVLI_GENERATED_DIR}/config/manifest_values.h" @ONLY)

# The default window icon and tray icon: 32x32 RGBA pixels.
file(READ "${PROJECT_SOURCE_DIR}/config/icons/32x32.rgba" _icon_hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," TIVLI_ICON_BYTES "${_icon_hex}")
configure_file("${PROJECT_SOURCE_DIR}/src/config/icon.cpp.in"
               "${TIVLI_GENERATED_DIR}/config/icon.cpp" @ONLY)
