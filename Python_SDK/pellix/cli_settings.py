"""`--config FILE` of the pellix command: the file's configuration with the command line's changes, its
controls registered and set on open, and `pellix info --save-config FILE`. FILE may be a recording too:
`pellix record --virtual replay=run.ser --config run.ser` opens the replay as it was recorded, and so does
every command on a replayed recording without --config."""
import dataclasses

from pellix import cli_virtual, config_file, recording
from pellix.regular_file import read_regular
from pellix.config import CameraConfig
from pellix.errors import ConfigError


def settings(path):
    """The Settings of a configuration file, or of a recording (its configuration, for any board)."""
    try:
        is_recording = read_regular(path, len(recording.SER_ID)) == recording.SER_ID
    except OSError:
        is_recording = False   # config_file.load says why it cannot be read
    if not is_recording:
        return config_file.load(path)
    try:
        with recording.open_recording(path) as recorded:
            return config_file.Settings(dataclasses.replace(recorded.config, vid=0, usb_type=0))
    except recording.RecordingError as error:
        raise ConfigError(str(error)) from None


def merged(args, from_options):
    """The configuration to open with: the options' one, or with --config the file's (on a replayed
    recording without --config, the recording's), changed in the fields whose options differ from their
    defaults."""
    path = args.config or cli_virtual.replayed_recording()
    if not path:
        return from_options
    base = settings(path).config
    defaults = CameraConfig()
    changes = {field.name: getattr(from_options, field.name) for field in dataclasses.fields(CameraConfig)
               if getattr(from_options, field.name) != getattr(defaults, field.name)}
    return dataclasses.replace(base, **changes)


def apply(args, cam):
    """Registers and sets the controls of the --config file on the open camera."""
    if args.config:
        settings(args.config).apply(cam)


def save(args, cam):
    """Saves the open camera's configuration, with the --config file's controls and values, as --save-config."""
    kept = settings(args.config) if args.config else config_file.Settings(cam.config)
    config_file.save(args.save_config, cam.config, kept.controls, dict(kept.values))
