-- Tables of the configuration database "/tmp/dvb_conf_1.0.db".
-- The keys are the ones the GUI's statements rely on: a setting by name, one
-- configuration row per user and setting, a selectable value by setting and index, a
-- text by id and language, a user's channel once per list, a timed task once per start
-- and channel, a parental row once per user, channel and flag pair.
PRAGMA foreign_keys = ON;
BEGIN TRANSACTION;

CREATE TABLE users (
    user     INTEGER PRIMARY KEY,
    name     TEXT NOT NULL UNIQUE,
    pass     TEXT NOT NULL DEFAULT '',
    hidden   INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE settings (
    prop_id   INTEGER PRIMARY KEY,
    prop_name TEXT NOT NULL UNIQUE,
    is_local  INTEGER NOT NULL DEFAULT 0 CHECK (is_local IN (0, 1))
);

CREATE TABLE configuration (
    user          INTEGER NOT NULL REFERENCES users(user),
    prop_id       INTEGER NOT NULL REFERENCES settings(prop_id),
    prop_index    INTEGER NOT NULL DEFAULT 0 CHECK (prop_index >= 0),
    current_value TEXT NOT NULL DEFAULT '',
    PRIMARY KEY (user, prop_id)
);

-- Value kinds: 0 shown by its language item, 1 by prop_value, 2 keyboard entry
-- described by prop_regex, 3 numeric entry described by prop_regex.
CREATE TABLE setting_values (
    prop_id    INTEGER NOT NULL REFERENCES settings(prop_id),
    prop_index INTEGER NOT NULL CHECK (prop_index >= 1),
    prop_type  INTEGER NOT NULL DEFAULT 1,
    prop_value TEXT DEFAULT '',
    item_id    INTEGER,
    prop_regex TEXT DEFAULT '',
    PRIMARY KEY (prop_id, prop_index)
);

-- lang_code is the index of the selected "menuLanguage" value: 1 English, 2 German.
CREATE TABLE language_items (
    item_id   INTEGER NOT NULL,
    lang_code INTEGER NOT NULL,
    item_text TEXT NOT NULL,
    PRIMARY KEY (item_id, lang_code)
);

-- ISO 639-2 codes in lower case, bibliographic and terminology forms, each naming
-- the language item of its language.
CREATE TABLE iso_codes (
    iso_code TEXT PRIMARY KEY NOT NULL,
    item_id  INTEGER NOT NULL
);
CREATE INDEX iso_codes_item ON iso_codes (item_id);

-- One row per menu entry; position keeps the entries of a menu in their order.
CREATE TABLE menu_structure (
    item_id       INTEGER NOT NULL,
    leaf_item_id  INTEGER NOT NULL,
    position      INTEGER NOT NULL,
    type_id       INTEGER NOT NULL,
    target_name   TEXT NOT NULL DEFAULT '',
    icon_name     TEXT NOT NULL DEFAULT '',
    help_item_id  INTEGER NOT NULL DEFAULT 0,
    opt_prop_name TEXT NOT NULL DEFAULT '',
    pwd_prop_id   INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (item_id, leaf_item_id)
);

-- user_chid orders rows with equal user channel numbers by their age.
CREATE TABLE user_channels (
    user_chid  INTEGER PRIMARY KEY,
    user       INTEGER NOT NULL,
    user_chno  INTEGER NOT NULL,
    channel    INTEGER NOT NULL,
    serv_name  TEXT DEFAULT '',
    prov_name  TEXT DEFAULT '',
    lcn_chno   INTEGER NOT NULL DEFAULT 0,
    audio_lang TEXT DEFAULT '',
    sub_lang   TEXT DEFAULT '',
    UNIQUE (user, channel)
);
CREATE INDEX user_channels_number ON user_channels (user, user_chno);

CREATE TABLE timed_tasks (
    task_id     INTEGER PRIMARY KEY,
    user        INTEGER NOT NULL DEFAULT 2,
    task        INTEGER NOT NULL DEFAULT 0,
    status      INTEGER NOT NULL DEFAULT 0,
    start_epoch INTEGER NOT NULL,
    duration    INTEGER NOT NULL DEFAULT 0,
    repeat_time INTEGER NOT NULL DEFAULT 0,
    channel     INTEGER NOT NULL,
    serv_name   TEXT DEFAULT '',
    prov_name   TEXT DEFAULT '',
    stb_job     INTEGER NOT NULL DEFAULT 0,
    tuner       INTEGER NOT NULL DEFAULT 0,
    task_params TEXT DEFAULT '',
    UNIQUE (start_epoch, channel)
);

CREATE TABLE parental_channels (
    user       INTEGER NOT NULL,
    channel    INTEGER NOT NULL,
    serv_name  TEXT DEFAULT '',
    prov_name  TEXT DEFAULT '',
    is_blocked INTEGER NOT NULL DEFAULT 0,
    is_locked  INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (user, channel, is_blocked, is_locked)
);

COMMIT;
