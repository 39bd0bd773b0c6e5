# Settings compiled into the launcher. Defaults are placeholders; a real build sets them.
set(KESTOVA_BASE_URL "https://api.kestova.invalid" CACHE STRING "HTTPS address of the maker's API host")
set(KESTOVA_MEDIA_DOMAIN "media.kestova.invalid" CACHE STRING "Host that serves game media")
set(KESTOVA_SITE_URL "https://kestova.invalid" CACHE STRING "Address of the maker's web site")
set(KESTOVA_UPDATE_ENDPOINT "https://api.kestova.invalid/api/launcher/update/check" CACHE STRING
    "Update check address")
set(KESTOVA_UPDATE_PUBKEY "" CACHE STRING "Public key (minisign form) of update packages")
set(KESTOVA_VERSION "0.9.8" CACHE STRING "Version text")
set(KESTOVA_MAX_JSON_REPLY_BYTES 67108864 CACHE STRING
    "Longest JSON reply read from a server, in bytes; a longer one is refused as it arrives")
set(KESTOVA_PROTECTION_LABEL "qorvelt.pathmark.dunesky.r4" CACHE STRING
    "Associated-data label of record protection")
if(KESTOVA_DEVELOPMENT)
  set(KESTOVA_DEVELOPMENT_FLAG 1)
else()
  set(KESTOVA_DEVELOPMENT_FLAG 0)
endif()
