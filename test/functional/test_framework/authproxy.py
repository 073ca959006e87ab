"""A JSON-RPC client over one persistent HTTP connection, for talking to test nodes.

Only the Python standard library is used. Calls look like local method calls:
    proxy = AuthServiceProxy("http://user:pass@127.0.0.1:18443")
    proxy.getblockcount()
Both dialects of the server are spoken: the legacy one (no "jsonrpc" member; failures come back with an
HTTP error status) and 2.0 (failures come back with status 200; requests without an id are
notifications answered by 204). JSON numbers with a fraction are read as Decimal and Decimals are sent
with their exact digits, so amounts compare exactly. Errors returned by the node raise JSONRPCException
carrying the error object, its code, its message and the HTTP status.
"""

import base64
import decimal
import http.client
import itertools
import json
import urllib.parse

USER_AGENT = "VessaroFunctionalTest/0.2"
DEFAULT_TIMEOUT = 30
LEGACY = "1.0"
V2 = "2.0"

# Codes this client gives to failures that carry no JSON-RPC error object of the server.
NON_JSON_REPLY = -342
MALFORMED_REPLY = -343


class JSONRPCException(Exception):
    def __init__(self, rpc_error, http_status=None):
        try:
            message = "%s (%d)" % (rpc_error["message"], rpc_error["code"])
        except (KeyError, TypeError):
            message = str(rpc_error)
        super().__init__(message)
        self.error = rpc_error
        self.http_status = http_status

    @property
    def code(self):
        return self.error.get("code") if isinstance(self.error, dict) else None

    @property
    def message(self):
        return self.error.get("message") if isinstance(self.error, dict) else None


def dumps(value):
    """JSON text of a value; a Decimal is written with exactly its own digits, never through a float."""
    if isinstance(value, decimal.Decimal):
        if not value.is_finite():
            raise ValueError("%r cannot be sent as a JSON number" % value)
        return format(value, "f")
    if isinstance(value, dict):
        return "{" + ",".join(json.dumps(str(k)) + ":" + dumps(v) for k, v in value.items()) + "}"
    if isinstance(value, (list, tuple)):
        return "[" + ",".join(dumps(v) for v in value) + "]"
    if value is None or isinstance(value, (bool, int, float, str)):
        return json.dumps(value, allow_nan=False)
    raise TypeError(repr(value) + " is not JSON serializable")


def loads(data):
    return json.loads(data, parse_float=decimal.Decimal)


class HTTPReply:
    """What came back for one HTTP request: status, reason, headers (case-insensitive) and body bytes."""

    def __init__(self, response, body):
        self.status = response.status
        self.reason = response.reason
        self.headers = response.headers
        self.body = body

    def header(self, name, default=None):
        return self.headers.get(name, default)


class _Channel:
    """The HTTP connection and credentials shared by a proxy and the method proxies made from it."""

    def __init__(self, url, timeout):
        parsed = urllib.parse.urlparse(url)
        if parsed.scheme != "http":
            raise ValueError("only http URLs are supported: %s" % url)
        self.host = parsed.hostname
        self.port = parsed.port or 80
        self.path = parsed.path or "/"
        user = urllib.parse.unquote(parsed.username or "")
        password = urllib.parse.unquote(parsed.password or "")
        token = base64.b64encode(("%s:%s" % (user, password)).encode("utf-8")).decode("ascii")
        self.auth_header = "Basic " + token
        self.timeout = timeout
        self.conn = None
        self.used = False

    def _connect(self):
        self.conn = http.client.HTTPConnection(self.host, self.port, timeout=self.timeout)
        self.used = False

    def close(self):
        if self.conn is not None:
            self.conn.close()
        self.conn = None

    def request(self, method, path, body=None, headers=None, auth=True):
        all_headers = {"Host": self.host, "User-Agent": USER_AGENT}
        if auth:
            all_headers["Authorization"] = self.auth_header
        if body is not None:
            all_headers["Content-Type"] = "application/json"
        all_headers.update(headers or {})
        if self.conn is None:
            self._connect()
        reused = self.used
        try:
            return self._exchange(method, path, body, all_headers)
        except (BrokenPipeError, ConnectionResetError, http.client.RemoteDisconnected):
            self.close()
            if not reused:
                raise
            # The server may close a keep-alive connection between requests: one retry on a fresh one.
            self._connect()
            return self._exchange(method, path, body, all_headers)
        except BaseException:
            # A timeout or broken reply leaves the connection in an unknown state.
            self.close()
            raise

    def _exchange(self, method, path, body, headers):
        self.conn.request(method, path, body, headers)
        response = self.conn.getresponse()
        data = response.read()
        self.used = True
        if response.will_close:
            self.close()
        return HTTPReply(response, data)


class AuthServiceProxy:
    _ids = itertools.count(1)

    def __init__(self, url, method=None, timeout=DEFAULT_TIMEOUT, dialect=LEGACY, _channel=None):
        if dialect not in (LEGACY, V2):
            raise ValueError("unknown JSON-RPC dialect %r" % dialect)
        self._url = url
        self._method = method
        self._dialect = dialect
        self._channel = _channel or _Channel(url, timeout)

    def __getattr__(self, name):
        if name.startswith("__") and name.endswith("__"):
            raise AttributeError(name)
        method = name if self._method is None else self._method + "." + name
        return AuthServiceProxy(self._url, method, dialect=self._dialect, _channel=self._channel)

    def with_dialect(self, dialect):
        """A proxy on the same connection that speaks the other dialect."""
        return AuthServiceProxy(self._url, self._method, dialect=dialect, _channel=self._channel)

    @property
    def timeout(self):
        return self._channel.timeout

    def set_timeout(self, seconds):
        """Takes effect on the next connection; the current one is closed."""
        self._channel.close()
        self._channel.timeout = seconds

    def _request_object(self, method, params, with_id=True, dialect=None):
        dialect = dialect or self._dialect
        request = {}
        if dialect == V2:
            request["jsonrpc"] = "2.0"
        request["method"] = method
        request["params"] = params
        if with_id:
            request["id"] = next(self._ids)
        return request

    def raw(self, method, path=None, body=None, headers=None, auth=True):
        """One HTTP request on the proxy's connection; body may be bytes, text or a JSON value."""
        if body is not None and not isinstance(body, (bytes, str)):
            body = dumps(body)
        if isinstance(body, str):
            body = body.encode("utf-8")
        return self._channel.request(method, path or self._channel.path, body, headers, auth)

    def _post_json(self, payload):
        reply = self.raw("POST", body=payload)
        content_type = reply.header("Content-Type", "")
        if content_type.split(";")[0].strip() != "application/json":
            raise JSONRPCException(
                {"code": NON_JSON_REPLY, "message": "non-JSON HTTP response with '%d %s' from server: %r"
                 % (reply.status, reply.reason, reply.body[:200])},
                reply.status)
        try:
            return loads(reply.body.decode("utf-8")), reply.status
        except (UnicodeDecodeError, ValueError) as e:
            raise JSONRPCException({"code": MALFORMED_REPLY, "message": "malformed JSON reply: %s" % e},
                                   reply.status)

    def __call__(self, *args, **kwargs):
        if args and kwargs:
            raise ValueError("cannot mix positional and named arguments")
        request = self._request_object(self._method, kwargs if kwargs else list(args))
        reply, status = self._post_json(request)
        return self._result_of(reply, request, status)

    def _result_of(self, reply, request, status):
        if not isinstance(reply, dict):
            raise JSONRPCException({"code": MALFORMED_REPLY, "message": "reply is not an object: %r" % reply}, status)
        if reply.get("error") is not None:
            raise JSONRPCException(reply["error"], status)
        if "result" not in reply:
            raise JSONRPCException({"code": MALFORMED_REPLY, "message": "missing JSON-RPC result"}, status)
        if reply.get("id") != request["id"]:
            raise JSONRPCException({"code": MALFORMED_REPLY, "message": "reply id %r for request id %r"
                                    % (reply.get("id"), request["id"])}, status)
        if ("jsonrpc" in request) != ("jsonrpc" in reply):
            raise JSONRPCException({"code": MALFORMED_REPLY, "message": "reply in the other dialect: %r" % reply},
                                   status)
        return reply["result"]

    def notify(self, *args, **kwargs):
        """A 2.0 notification: executed by the server, answered by 204 without a body."""
        if args and kwargs:
            raise ValueError("cannot mix positional and named arguments")
        request = self._request_object(self._method, kwargs if kwargs else list(args), with_id=False, dialect=V2)
        reply = self.raw("POST", body=request)
        if reply.status != 204 or reply.body:
            raise JSONRPCException({"code": MALFORMED_REPLY, "message": "notification answered with %d: %r"
                                    % (reply.status, reply.body[:200])}, reply.status)

    def batch(self, calls, dialect=None):
        """calls: (method, params) pairs, or (method, params, False) for a notification. Returns the raw reply
        objects as the server sent them (the server keeps request order; notifications get none)."""
        return self._batch(calls, dialect)[1]

    def _batch(self, calls, dialect):
        payload = []
        for call in calls:
            method, params = call[0], call[1]
            with_id = call[2] if len(call) > 2 else True
            payload.append(self._request_object(method, params, with_id, dialect or V2))
        reply, status = self._post_json(payload)
        if not isinstance(reply, list):
            raise JSONRPCException(reply.get("error", reply) if isinstance(reply, dict) else reply, status)
        return payload, reply

    def batch_results(self, calls):
        """Results of a batch of (method, params) calls in request order; the first failed call raises."""
        payload, replies = self._batch(calls, None)
        by_id = {r.get("id"): r for r in replies if isinstance(r, dict)}
        results = []
        for request in payload:
            r = by_id.get(request["id"])
            if r is None:
                raise JSONRPCException({"code": MALFORMED_REPLY, "message": "no reply for batch id %d" % request["id"]})
            results.append(self._result_of(r, request, 200))
        return results

    def close(self):
        self._channel.close()
