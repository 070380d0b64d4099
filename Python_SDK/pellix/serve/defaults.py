"""Where the server listens unless told otherwise: light enough for the command's argument parser."""
DEFAULT_HOST = "127.0.0.1"
DEFAULT_PORT = 8470
DEFAULT_RTSP_PORT = 8554
DEFAULT_RTSP_FPS = 30.0
