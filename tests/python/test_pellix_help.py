"""pellix: help(pellix) tells what a camera and a frame have besides their methods."""
import pydoc

import pellix


def test_help_names_the_camera_and_frame_attributes():
    text = pydoc.render_doc(pellix, renderer=pydoc.plaintext)
    for attribute in ("cam.sensor", "cam.user_data", "f.number", "f.timestamp_source", "verify=True"):
        assert attribute in text, attribute
    for attribute in ("number", "timestamp_source"):
        assert attribute in pellix.Frame.__doc__, attribute
    for attribute in ("cam.sensor", "cam.user_data"):
        assert attribute in pellix.Camera.__doc__, attribute
