// The network side of a printer's port: the remote name a port stands
// for, its server, the user's remembered redirection, and the probes that
// ask the network whether a server answers and lists a print share.
#pragma once

#include "mfc/mfc.h"

// A port text and what the network says about it.
class NetPrinterPath {
  public:
    // A port that begins with '\' is itself the remote name; otherwise
    // the port's redirection (connected, or remembered but not connected
    // now) gives it.
    explicit NetPrinterPath(const CString& portText);

    // "\\server" of "\\server\share"; empty without a remote name.
    CString ServerPart() const;
    // The user's remembered redirection of the LPT number: 1 and its
    // remote name in networkPath (MAX_PATH characters), else 0.
    int PersistentPath(LPWSTR networkPath) const;

    const CString& PortText() const { return port_; }
    const CString& RemoteName() const { return remote_; }
    DWORD LastError() const { return error_; }
    int LptNumber() const { return lpt_; }

  private:
    CString port_;
    CString remote_;
    DWORD error_ = 0;
    int lpt_ = 0;
};

// A server asked over the network.
class NetResourceProbe {
  public:
    explicit NetResourceProbe(const CString& serverName) : server_(serverName) {}

    // 1 when the server can be enumerated, else 0 (the error is kept).
    int ServerReachable();
    // 1 when one of the server's print shares is networkPath (compared
    // without case), else 0.
    int ShareListed(LPCWSTR networkPath);

    DWORD LastError() const { return error_; }

  private:
    CString server_;
    DWORD error_ = 0;
};
