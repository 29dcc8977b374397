// UPnP port mapping of ZQRM_Module: SSDP discovery of the internet gateway, its description
// and service description over HTTP, the WANIPConnection SOAP actions, and the list of the
// mappings the library opened. The readers of gateway bytes are socket-free so that they can
// be tested and fuzzed on their own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Where discovery found the gateway and, in its description, the WANIPConnection service.
struct UPNP_GATEWAY_S {
  char szAddr[16];      // dotted IPv4 address
  uint16_t usPort;      // HTTP port; 0 when the Location names none
  char szDescPath[256]; // description path without its leading "/"
  char szControlUrl[256];
  char szScpdUrl[256];
};

// The data types of the eight port-mapping state variables, in the service's order.
constexpr int UPNP_TYPE_COUNT = 8;
struct UPNP_DATA_TYPES_S {
  char aszType[UPNP_TYPE_COUNT][12];
};

// The Location of an SSDP answer: 0, or 1 when it is missing or unusable.
int32_t UPNP_ParseSsdpAnswer(std::string_view answer, UPNP_GATEWAY_S& gw);
// Control and SCPD URLs of the WANIPConnection service (v1 or v2) in a description: 0 or -1.
int32_t UPNP_ParseServiceUrls(std::string_view desc, UPNP_GATEWAY_S& gw);
// The data types named by a service description; defaults for what it does not name.
void UPNP_ParseDataTypes(std::string_view scpd, UPNP_DATA_TYPES_S& types);
// The text between two tags, cut to room - 1 characters; empty when either tag is missing.
std::string UPNP_GetTagValue(std::string_view reply, std::string_view open,
                             std::string_view close, size_t room);
const char* Strstri(const char* text, const char* pattern);

// An HTTP response read in chunks: the header up to its empty line, then the content, cut
// to the Content-Length when one is given. Both parts are bounded.
struct UPNP_HTTP_READER_S {
  std::string strHeader;
  std::string strContent;
  bool bHeaderDone = false;
  int64_t llContentLength = -1;  // -1: not given
  bool bFailed = false;          // the response outgrew its bounds
};
// Takes one received chunk: true once the response is complete or has failed.
bool UPNP_HttpFeed(UPNP_HTTP_READER_S& r, std::string_view chunk);

// The fields of a GetSpecificPortMappingEntry reply.
struct UPNP_ENTRY_S {
  std::string strClient;  // NewInternalClient
  std::string strPort;    // NewInternalPort
  std::string strDesc;
  std::string strEnabled;
  std::string strLease;
};
// 0 when the reply holds an entry, -1 when it carries an error.
int32_t UPNP_ParseEntryReply(std::string_view reply, UPNP_ENTRY_S& out);
// The AddPortMapping outcome of a reply: 0, or the gateway's error code.
int32_t UPNP_ParseAddReply(std::string_view reply);

// The library's side: every mapping still listed is deleted (from the library's cleanup).
void RM_UpnpCleanup();
