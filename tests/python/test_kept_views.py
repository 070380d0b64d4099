"""Frame views kept past del, further frames, setCamCfg and close: they may show a later frame of their slot
(the README says so), but never freed memory. The sanitizer stage runs this under ASan, where a read of freed
memory ends the run."""
import gc

import PellixSDK
from conftest import make_cfg
from test_frames import capture_until_queued

NO_ERROR = PellixSDK.USB_CAMERA_NO_ERROR
FRAME = 640 * 480


def test_forty_kept_views_stay_readable(board, camera):
    assert PellixSDK.Py_Pellix_beginCaptureImage(camera) == NO_ERROR
    kept = []
    for _ in range(40):
        capture_until_queued(camera)
        status, data, _ = PellixSDK.Py_Pellix_readImage(camera)
        assert status == NO_ERROR
        kept.append(data)
        assert PellixSDK.Py_Pellix_del(camera) == NO_ERROR
        for view in kept:
            assert len(bytes(view)) == FRAME
    PellixSDK.Py_Pellix_endCaptureImage(camera)

    assert PellixSDK.Py_Pellix_setCamCfg(camera, make_cfg(u32Width=64, u32Height=48)) == NO_ERROR
    assert PellixSDK.Py_Pellix_flush(camera) == NO_ERROR
    assert all(len(bytes(view)) == FRAME for view in kept)
    assert PellixSDK.Py_Pellix_close(camera) == NO_ERROR
    gc.collect()
    assert all(len(bytes(view)) == FRAME and view.readonly for view in kept)
