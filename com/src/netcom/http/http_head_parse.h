#pragma once

namespace zolcloud {

// The read-only face of an HTTP message's head, valid only during the callback that hands it over.
// A text that the message did not carry is empty, never null.
class IZolNetComHttpHeadParse {
 public:
  virtual ~IZolNetComHttpHeadParse() = default;

  // 0 before anything is parsed, -1 for a start line that could not be read, 200 for a request.
  virtual int GetStatusCode() const = 0;
  virtual bool IsChunked() const = 0;
  virtual bool IsKeepAlive() const = 0;
  virtual bool IsCacheAllowed() const = 0;
  virtual const char* GetVersion() const = 0;
  virtual const char* GetLocation() const = 0;
  virtual const char* GetAuthorization() const = 0;
  virtual const char* GetWWWAuthenticate() const = 0;
  virtual const char* GetWWWAuthenticate2() const = 0;
  virtual const char* GetAccept() const = 0;
  virtual const char* GetSetCookie() const = 0;
  virtual const char* GetHost() const = 0;
  virtual const char* GetContentType() const = 0;
  virtual const char* GetMimeVersion() const = 0;
  virtual const char* GetMethod() const = 0;
  virtual const char* GetUrl() const = 0;
  virtual const char* GetTransport() const = 0;
  virtual const char* GetRange() const = 0;
  virtual const char* GetCacheControl() const = 0;
  // The first place where the text occurs in the cookie map's values, or null.
  virtual const char* FindCookie(const char* text) const = 0;
};

}  // namespace zolcloud
