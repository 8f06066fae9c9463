# Build-time settings of the system. Secrets default to empty and are never printed.
set(TAVREL_SERVICE_BASE_URL "" CACHE STRING "Base URL of the personalisation service (empty: the client sends nothing)")
set(TAVREL_CLIENT_KEY "" CACHE STRING "Client key sent with every service request (secret)")
mark_as_advanced(TAVREL_CLIENT_KEY)
set(TAVREL_CALLER_IDENTITY "Tavrel-Quivara-Assets1" CACHE STRING "22-character text every asset look-up passes first")
set(TAVREL_PUBLISHER_PUBLIC_KEY "" CACHE STRING "Ed25519 public key (PEM, base64 body) of the publisher of downloadable libraries")
set(TAVREL_SUPPORT_EMAIL "support@vormel.example" CACHE STRING "Support mail address named by the service's error texts")
set(TAVREL_DEVICE_ID_SALT "qvrl_7" CACHE STRING "Six characters mixed into the machine GUID for the device identifier")
set(TAVREL_DEVICE_ID_LETTER "V" CACHE STRING "Upper-case letter that starts every device identifier")
set(TAVREL_MACHINE_GUID_FALLBACK "NG" CACHE STRING "Two characters standing in for a missing machine GUID")
set(TAVREL_MAKER_URL "https://www.vormel.example/" CACHE STRING "The maker's web page")
set(TAVREL_HELP_URL "https://www.vormel.example/help" CACHE STRING "Help page")
set(TAVREL_SUPPORT_URL "https://www.vormel.example/support" CACHE STRING "Support page")
set(TAVREL_PRODUCT_URL "https://www.vormel.example/tavrel" CACHE STRING "Product page")
set(TAVREL_STUDIOS_URL "https://www.vormel.example/studios" CACHE STRING "Studios page")
set(TAVREL_TUTORIAL_URL "https://www.vormel.example/tutorial" CACHE STRING "Tutorial articles")
set(TAVREL_PARTNER_URL "https://www.vormel.example/partners" CACHE STRING "Partner page")

string(LENGTH "${TAVREL_CALLER_IDENTITY}" _tavrel_identity_length)
if(NOT _tavrel_identity_length EQUAL 22)
    message(FATAL_ERROR "TAVREL_CALLER_IDENTITY must be exactly 22 characters")
endif()

# The settings as a generated header (tavrel/BuildSettings.h) that any target may include, the asset
# library and the test fixtures among them: it is configuration, not code of any layer.
configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildSettings.h.in ${CMAKE_BINARY_DIR}/generated/tavrel/BuildSettings.h @ONLY)
add_library(tavrel_build_settings INTERFACE)
target_include_directories(tavrel_build_settings INTERFACE ${CMAKE_BINARY_DIR}/generated)
