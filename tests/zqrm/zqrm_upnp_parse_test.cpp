// The readers of gateway bytes: SSDP answers, descriptions, service descriptions, HTTP
// responses and SOAP replies.
#include <gtest/gtest.h>

#include <string>

#include "upnp.h"

namespace {

TEST(UpnpParse, SsdpAnswers) {
  struct Case {
    std::string answer;
    int32_t rc;
    const char* addr;
    uint16_t port;
    const char* path;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nLOCATION: http://192.168.1.1:5000/rootDesc.xml\r\n\r\n", 0,
       "192.168.1.1", 5000, "rootDesc.xml"},
      {"HTTP/1.1 200 OK\r\nlocation: http://10.0.0.1/igd/desc.XML\r\nST: x\r\n\r\n", 0,
       "10.0.0.1", 0, "igd/desc.XML"},
      {"HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\n\r\n", 1, "", 0, ""},
      {"HTTP/1.1 200 OK\r\nLocation: http://10.0.0.1:80/desc\r\n\r\n", 1, "", 0, ""},
      {"HTTP/1.1 200 OK\r\nLocation: http://router.lan:80/d.xml\r\n\r\n", 1, "", 0, ""},
      {"HTTP/1.1 200 OK\r\nLocation: http://0.0.0.0:80/d.xml\r\n\r\n", 1, "", 0, ""},
      {"HTTP/1.1 200 OK\r\nLocation: http://192.168.100.100.5:80/d.xml\r\n\r\n", 1, "", 0, ""},
      {"HTTP/1.1 200 OK\r\nLocation: 10.0.0.1/d.xml\r\n\r\n", 1, "", 0, ""},
      {"HTTP/1.1 200 OK\r\nLocation: http://10.0.0.1:80/" + std::string(300, 'a') + ".xml\r\n\r\n",
       1, "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    UPNP_GATEWAY_S gw;
    ASSERT_EQ(UPNP_ParseSsdpAnswer(c.answer, gw), c.rc);
    if (c.rc != 0) continue;
    EXPECT_STREQ(gw.szAddr, c.addr);
    EXPECT_EQ(gw.usPort, c.port);
    EXPECT_STREQ(gw.szDescPath, c.path);
  }
}

TEST(UpnpParse, ServiceUrls) {
  const std::string v1 =
      "<service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
      "<controlURL>/ctl/IPConn</controlURL><SCPDURL>/WANIPCn.xml</SCPDURL></service>";
  // miniupnpd's order, SCPDURL first, behind another service's URLs.
  const std::string v2 =
      "<service><serviceType>urn:schemas-upnp-org:service:Layer3Forwarding:1</serviceType>"
      "<SCPDURL>/L3F.xml</SCPDURL><controlURL>/ctl/L3F</controlURL></service><service>"
      "<serviceType>urn:schemas-upnp-org:service:WANIPConnection:2</serviceType>"
      "<SCPDURL>/WANIPCn.xml</SCPDURL><controlURL>/ctl/IPConn</controlURL></service>";
  struct Case {
    std::string desc;
    int32_t rc;
  } cases[] = {
      {v1, 0},
      {v2, 0},
      {"<serviceType>urn:schemas-upnp-org:service:WANIPConnection:3</serviceType>"
       "<controlURL>/c</controlURL><SCPDURL>/s</SCPDURL>",
       -1},
      {"<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
       "<SCPDURL>/s</SCPDURL>",
       -1},
      {"<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
       "<controlURL>/c</controlURL><SCPDURL>/s",
       -1},
      {"<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType><controlURL>/" +
           std::string(300, 'c') + "</controlURL><SCPDURL>/s</SCPDURL>",
       -1},
      {"urn:schemas-upnp-org:service:WANIPConnection:", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc);
    UPNP_GATEWAY_S gw{};
    ASSERT_EQ(UPNP_ParseServiceUrls(c.desc, gw), c.rc);
    if (c.rc != 0) continue;
    EXPECT_STREQ(gw.szControlUrl, "/ctl/IPConn");
    EXPECT_STREQ(gw.szScpdUrl, "/WANIPCn.xml");
  }
}

TEST(UpnpParse, DataTypes) {
  const char* defaults[] = {"string", "ui2", "string", "ui2", "string", "boolean", "string", "ui4"};
  UPNP_DATA_TYPES_S t{};
  UPNP_ParseDataTypes("<scpd><actionList/></scpd>", t);
  for (int i = 0; i < UPNP_TYPE_COUNT; ++i) EXPECT_STREQ(t.aszType[i], defaults[i]) << i;
  // Named types are taken (cut to 11 characters); unnamed ones get their default.
  UPNP_ParseDataTypes("<serviceStateTable><stateVariable><name>ExternalPort</name>"
                      "<dataType>ui4</dataType></stateVariable><stateVariable>"
                      "<name>InternalClient</name><dataType>string.longer.than.eleven</dataType>"
                      "</stateVariable></serviceStateTable>",
                      t);
  EXPECT_STREQ(t.aszType[1], "ui4");
  EXPECT_STREQ(t.aszType[4], "string.long");
  EXPECT_STREQ(t.aszType[0], "string");
  EXPECT_STREQ(t.aszType[7], "ui4");
}

TEST(UpnpParse, TagValues) {
  EXPECT_EQ(UPNP_GetTagValue("<a>1.2.3.4</a>", "<a>", "</a>", 16), "1.2.3.4");
  EXPECT_EQ(UPNP_GetTagValue("<a>123456</a>", "<a>", "</a>", 4), "123");
  EXPECT_EQ(UPNP_GetTagValue("<a>1.2.3.4", "<a>", "</a>", 16), "");
  EXPECT_EQ(UPNP_GetTagValue("1.2.3.4</a>", "<a>", "</a>", 16), "");
  EXPECT_STREQ(Strstri("xx LoCaTiOn: y", "location:"), "LoCaTiOn: y");
  EXPECT_EQ(Strstri("xx", "xml"), nullptr);
}

// Feeds text in chunks of step bytes: the reader's state at the end.
UPNP_HTTP_READER_S Feed(const std::string& text, size_t step) {
  UPNP_HTTP_READER_S r;
  for (size_t at = 0; at < text.size(); at += step) {
    if (UPNP_HttpFeed(r, std::string_view(text).substr(at, step))) break;
  }
  return r;
}

TEST(UpnpParse, HttpResponsesInAnyChunking) {
  const std::string body = "<root>description</root>";
  const std::string crlf = "HTTP/1.1 200 OK\r\nCONTENT-LENGTH: " + std::to_string(body.size()) +
                           "\r\nServer: x\r\n\r\n" + body + "trailing bytes";
  const std::string lf = "HTTP/1.1 200 OK\nContent-Length:\t" + std::to_string(body.size()) +
                         "\n\n" + body;
  for (const std::string* text : {&crlf, &lf}) {
    for (size_t step = 1; step <= text->size(); ++step) {
      SCOPED_TRACE(step);
      UPNP_HTTP_READER_S r = Feed(*text, step);
      ASSERT_FALSE(r.bFailed);
      ASSERT_EQ(r.strContent, body);
    }
  }
  // Without a length the content runs to the close.
  UPNP_HTTP_READER_S r = Feed("HTTP/1.1 200 OK\r\n\r\nabc", 2);
  EXPECT_FALSE(r.bFailed);
  EXPECT_EQ(r.strContent, "abc");
}

TEST(UpnpParse, HttpResponsesAreBounded) {
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"header without end", "HTTP/1.1 200 OK\r\n" + std::string(20000, 'h')},
      {"huge length", "HTTP/1.1 200 OK\r\nContent-Length: 999999999\r\n\r\nabc"},
      {"content without length", "HTTP/1.1 200 OK\r\n\r\n" + std::string(1024 * 1024 + 1, 'c')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UPNP_HTTP_READER_S r = Feed(c.text, 4096);
    EXPECT_TRUE(r.bFailed);
  }
}

TEST(UpnpParse, SoapReplies) {
  const std::string fault =
      "<s:Fault><detail><UPnPError><errorCode>501</errorCode></UPnPError></detail></s:Fault>";
  EXPECT_EQ(UPNP_ParseAddReply("<u:AddPortMappingResponse/>"), 0);
  EXPECT_EQ(UPNP_ParseAddReply(fault), 501);
  EXPECT_EQ(UPNP_ParseAddReply("<errorCode>x</errorCode>"), -1);
  EXPECT_EQ(UPNP_ParseAddReply("errorCode"), -1);
  UPNP_ENTRY_S e;
  EXPECT_EQ(UPNP_ParseEntryReply(fault, e), -1);
  ASSERT_EQ(UPNP_ParseEntryReply("<NewInternalPort>30000</NewInternalPort><NewInternalClient>"
                                 "192.168.77.2</NewInternalClient><NewEnabled>1</NewEnabled>"
                                 "<NewPortMappingDescription>picu</NewPortMappingDescription>"
                                 "<NewLeaseDuration>0</NewLeaseDuration>",
                                 e),
            0);
  EXPECT_EQ(e.strClient, "192.168.77.2");
  EXPECT_EQ(e.strPort, "30000");
  EXPECT_EQ(e.strDesc, "picu");
}

}  // namespace
