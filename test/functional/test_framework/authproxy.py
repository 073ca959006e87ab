"""A small JSON-RPC 1.0/2.0-over-HTTP client for talking to test nodes.

Only the Python standard library is used. Calls look like local method calls:
    proxy = AuthServiceProxy("http://user:pass@127.0.0.1:18443")
    proxy.getblockcount()
Errors returned by the node raise JSONRPCException carrying the error object.
"""

import base64
import decimal
import http.client
import itertools
import json
import urllib.parse

USER_AGENT = "VessaroFunctionalTest/0.1"
DEFAULT_TIMEOUT = 30


class JSONRPCException(Exception):
    def __init__(self, rpc_error, http_status=None):
        try:
            message = "%s (%d)" % (rpc_error["message"], rpc_error["code"])
        except (KeyError, TypeError):
            message = str(rpc_error)
        super().__init__(message)
        self.error = rpc_error
        self.http_status = http_status


def _encode_decimal(value):
    if isinstance(value, decimal.Decimal):
        return float(value) if value != value.to_integral_value() else int(value)
    raise TypeError(repr(value) + " is not JSON serializable")


class AuthServiceProxy:
    _ids = itertools.count(1)

    def __init__(self, url, method=None, timeout=DEFAULT_TIMEOUT, connection=None):
        self._url = url
        self._method = method
        self._timeout = timeout
        parsed = urllib.parse.urlparse(url)
        if parsed.scheme != "http":
            raise ValueError("only http URLs are supported: %s" % url)
        self._parsed = parsed
        user = urllib.parse.unquote(parsed.username or "")
        password = urllib.parse.unquote(parsed.password or "")
        token = base64.b64encode(("%s:%s" % (user, password)).encode("utf-8")).decode("ascii")
        self._auth_header = "Basic " + token
        self._conn = connection or http.client.HTTPConnection(
            parsed.hostname, parsed.port or 80, timeout=timeout)

    def __getattr__(self, name):
        if name.startswith("__") and name.endswith("__"):
            raise AttributeError(name)
        method = name if self._method is None else self._method + "." + name
        return AuthServiceProxy(self._url, method, self._timeout, self._conn)

    def _path(self):
        return self._parsed.path or "/"

    def _post(self, payload):
        body = json.dumps(payload, default=_encode_decimal).encode("utf-8")
        headers = {
            "Host": self._parsed.hostname,
            "User-Agent": USER_AGENT,
            "Authorization": self._auth_header,
            "Content-type": "application/json",
        }
        try:
            self._conn.request("POST", self._path(), body, headers)
            response = self._conn.getresponse()
        except (BrokenPipeError, ConnectionResetError, http.client.RemoteDisconnected):
            # The server may close an idle keep-alive connection; one retry on a fresh one.
            self._conn.close()
            self._conn.request("POST", self._path(), body, headers)
            response = self._conn.getresponse()
        data = response.read()
        content_type = response.getheader("Content-Type", "")
        if content_type != "application/json":
            raise JSONRPCException(
                {"code": -342, "message": "non-JSON HTTP response with '%d %s' from server: %r"
                 % (response.status, response.reason, data[:200])},
                response.status)
        return json.loads(data.decode("utf-8"), parse_float=decimal.Decimal), response.status

    def __call__(self, *args, **kwargs):
        if args and kwargs:
            raise ValueError("cannot mix positional and named arguments")
        request = {"version": "1.1", "method": self._method,
                   "params": kwargs if kwargs else list(args), "id": next(self._ids)}
        reply, status = self._post(request)
        if reply.get("error") is not None:
            raise JSONRPCException(reply["error"], status)
        if "result" not in reply:
            raise JSONRPCException({"code": -343, "message": "missing JSON-RPC result"}, status)
        return reply["result"]

    def batch(self, calls):
        """calls: list of (method, params) pairs; returns the raw reply objects in order."""
        payload = [{"jsonrpc": "2.0", "method": m, "params": p, "id": next(self._ids)} for m, p in calls]
        reply, _ = self._post(payload)
        return reply

    def close(self):
        self._conn.close()
