"""Where the server listens unless told otherwise: light enough for the command's argument parser."""
DEFAULT_HOST = "127.0.0.1"
DEFAULT_PORT = 8470
DEFAULT_RTSP_PORT = 8554
# Seconds a client has to send a request's header (from its connection or its previous request) and its body.
DEFAULT_READ_TIMEOUT = 10.0
# Seconds a request waits for its board's answer.
DEFAULT_CALL_TIMEOUT = 5.0
DEFAULT_RTSP_FPS = 30.0
