#!/usr/bin/env python3
"""Writes seed.sql, the shipped rows of the configuration database.

usage: gen_seed.py TEXT_IDS ISO_639_JSON LOCALE_DIR > seed.sql

TEXT_IDS is text_ids.txt (the interface texts the program names by number),
ISO_639_JSON Debian's iso-codes table (/usr/share/iso-codes/json/iso_639-2.json) and
LOCALE_DIR the folder of its translations (/usr/share/locale), from which the German
language names come. The output is checked in; run this again after changing the
tables below.

Text id ranges: 1-299 texts the program names by number, 1000-1999 menu entries,
2000-2999 help texts, 3000-3999 setting value texts, 10000 and up language names.
"""
import gettext
import json
import sys

ENGLISH, GERMAN = 1, 2

# Users: 1 receives the installer's copy of the channel list, 2 is the default viewer,
# 3 the GUI's own record of who the current user is.
USERS = [(1, "installer", 1), (2, "default", 0), (3, "stb_gui", 1)]

# Languages offered for the audio, subtitle and guide preferences, in list order.
PREF_LANGS = ["eng", "ger", "fre", "ita", "spa", "por", "dut", "dan", "swe", "nor",
              "fin", "pol", "cze", "slo", "hun", "slv", "hrv", "srp", "rum", "bul",
              "gre", "tur", "rus", "ukr", "ara", "heb", "chi", "jpn", "qaa", "und"]

ON_OFF = [("On", "Ein"), ("Off", "Aus")]
YES_NO = [("Yes", "Ja"), ("No", "Nein")]


def vals(*pairs):
    return [("text", en, de) for en, de in pairs]


def plain(*texts):
    return [("plain", t, t) for t in texts]


# prop_id, name, is_local, values, default index (list settings) or default text
# (local settings), entry (None, or (kind, pattern) for typed values: kind 2 keyboard,
# kind 3 numeric entry; its text is the numeric panel's mask, ",RegExp:" and the pattern).
SETTINGS = [
    (1, "userCurrentName", 1, [], "default", None),
    (2, "userChannelNo", 1, [], "1", (3, "9999,RegExp:^[0-9]{1,4}$")),
    (3, "parentCtrPwd", 1, [], "", (3, "9999,RegExp:^[0-9]{4}$")),
    (4, "parentCensorClassif", 0, vals(("No limit", "Keine Grenze"), ("From 6", "Ab 6"), ("From 12", "Ab 12"),
                                        ("From 16", "Ab 16"), ("From 18", "Ab 18")), 1, None),
    (5, "allowTimeControl", 0, vals(*ON_OFF), 2, None),
    (6, "menuLanguage", 0, vals(("English", "Englisch"), ("German", "Deutsch")), 1, None),
    (7, "audioLanguageP1", 0, "LANG", 1, None),
    (8, "audioLanguageP2", 0, "LANG", 2, None),
    (9, "audioLanguageP3", 0, "LANG", 3, None),
    (10, "audioLanguageP4", 0, "LANG", 4, None),
    (11, "subtitleLanguageP1", 0, "LANG", 1, None),
    (12, "subtitleLanguageP2", 0, "LANG", 2, None),
    (13, "subtitleLanguageP3", 0, "LANG", 3, None),
    (14, "subtitleLanguageP4", 0, "LANG", 4, None),
    (15, "subtitleDisplay", 0, vals(*ON_OFF), 2, None),
    (16, "timedPowerOn", 0, vals(*ON_OFF), 2, None),
    (17, "timedPowerOnTime", 1, [], "07:00", (3, "29:59,RegExp:^([01][0-9]|2[0-3]):[0-5][0-9]$")),
    (18, "timedPowerOnChannel", 1, [], "1", (3, "9999,RegExp:^[0-9]{1,4}$")),
    (19, "timedPowerOff", 0, vals(*ON_OFF), 2, None),
    (20, "timedPowerOffTime", 1, [], "23:00", (3, "29:59,RegExp:^([01][0-9]|2[0-3]):[0-5][0-9]$")),
    (21, "guiDiplayTime", 0, plain("1", "2", "3", "4", "5", "6", "7", "8", "9", "10"), 5, None),
    (22, "OSDTransparency", 0, plain("0%", "10%", "20%", "30%", "40%", "50%"), 1, None),
    (23, "currTimeLinePos", 1, [], "0", None),
    (24, "channelChangeMode", 0, vals(("Black screen", "Schwarzbild"), ("Still picture", "Standbild")), 1, None),
    (25, "allowFromTime", 1, [], "06:00", (3, "29:59,RegExp:^([01][0-9]|2[0-3]):[0-5][0-9]$")),
    (26, "allowToTime", 1, [], "22:00", (3, "29:59,RegExp:^([01][0-9]|2[0-3]):[0-5][0-9]$")),
    (27, "audioOutput", 0, vals(("Stereo", "Stereo"), ("Dolby Digital", "Dolby Digital")), 1, None),
    # 1 is the HD screen at 16:9, 2 the SD screen at 4:3: what start-up stores for the
    # screen it finds and what the control front commands.
    (28, "screenRatio", 0, plain("16:9", "4:3"), 1, None),
    (29, "displayFormating", 0, vals(("Letterbox", "Letterbox"), ("Pan & Scan", "Pan & Scan"),
                                     ("Full screen", "Vollbild")), 1, None),
    (30, "chScanType", 0, vals(("Free-to-air only", "Nur frei empfangbare"), ("All services", "Alle Sender")), 1, None),
    # The installation writes the networks it found as this setting's values.
    (31, "prefProviderName", 0, [], 0, None),
    (32, "langCode", 0, vals(("English", "Englisch"), ("German", "Deutsch")), 1, None),
    (33, "initialScan", 0, vals(("Needed", "Erforderlich"), ("Done", "Erledigt")), 1, None),
    (34, "epgLanguageP1", 0, "LANG", 1, None),
    (35, "epgLanguageP2", 0, "LANG", 2, None),
    (36, "epgLanguageP3", 0, "LANG", 3, None),
    (37, "epgLanguageP4", 0, "LANG", 4, None),
    (38, "chLogoShading", 0, vals(*ON_OFF), 1, None),
    (39, "antennaPower", 0, vals(*ON_OFF), 2, None),
    (40, "volumeLevel", 1, [], "50", None),
    (41, "interfaceSize", 0, vals(("Small", "Klein"), ("Normal", "Normal"), ("Large", "Groß")), 2, None),
    (42, "powerOnStatus", 0, vals(("Standby", "Bereitschaft"), ("On", "Ein")), 2, None),
    (43, "displayLCN", 0, vals(*YES_NO), 1, None),
    (44, "rebootSystem", 0, vals(*YES_NO), 2, None),
    (45, "restoreFactorySettings", 0, vals(*YES_NO), 2, None),
    # The two resolutions the control front commands (1 720p, 2 1080i); the box starts at 720p.
    (46, "outputResolution", 0, plain("720p", "1080i"), 1, None),
    (47, "autoPowerOff", 0, vals(*YES_NO), 2, None),
    (48, "audioDelay", 0, plain("0 ms", "20 ms", "40 ms", "60 ms", "80 ms", "100 ms"), 1, None),
    (49, "analogOutType", 0, vals(("Composite", "FBAS"), ("RGB", "RGB"), ("S-Video", "S-Video")), 1, None),
    (50, "recStartGap", 1, [], "2", (3, "99,RegExp:^[0-9]{1,2}$")),
    (51, "recEndGap", 1, [], "5", (3, "99,RegExp:^[0-9]{1,2}$")),
    (52, "scartWSS", 0, vals(*ON_OFF), 1, None),
    (53, "USBDevPresent", 1, [], "0", None),
    (54, "OrmelDebugExport", 1, [], "0", None),
    (55, "allowScreenRatio", 1, [], "0", None),
]

PIN = 3  # parentCtrPwd: menu rows behind the parental PIN name it

# The icon the numeric entry of a setting shows (a file in /opt/zad/bin); every setting
# the menu offers as a typed value has one.
ENTRY_ICONS = {
    "allowFromTime": "bw_clock.svg", "allowToTime": "bw_clock.svg",
    "timedPowerOnTime": "bw_clock.svg", "timedPowerOffTime": "bw_clock.svg",
    "timedPowerOnChannel": "info.svg",
    "recStartGap": "record.svg", "recEndGap": "record.svg",
}

# Pages titled as the menu entry that opens them (the program names the title by number).
VERSION_PAGE = ("Version information", "Versionsinformation")
ANTENNA_PAGE = ("Antenna tuning", "Antennenausrichtung")
USB_STORAGE = ("USB storage", "USB-Speicher")

# The menu tree: (menu id, entry id, kind, target or setting, English, German, help English,
# help German, option setting, protected). Kinds: 2 submenu, 3 setting, 4 target.
SUB, SET, TGT = 2, 3, 4
MENU = [
    (1, 1001, SUB, "", "Languages", "Sprachen", "Menu, sound, subtitle and guide languages",
     "Sprachen für Menü, Ton, Untertitel und Programmführer", "", 0),
    (1, 1002, SUB, "", "Picture and sound", "Bild und Ton", "Screen, outputs and sound",
     "Bildschirm, Ausgänge und Ton", "", 0),
    (1, 1003, SUB, "", "Channels", "Sender", "Channel list and parental lock",
     "Senderliste und Kindersicherung", "", 0),
    (1, 1004, SUB, "", "Installation", "Installation", "Channel search and antenna",
     "Sendersuche und Antenne", "", PIN),
    (1, 1005, SUB, "", "Parental control", "Kindersicherung", "PIN, age rating and viewing hours",
     "PIN, Altersfreigabe und Sehzeiten", "", PIN),
    (1, 1006, SUB, "", "Timers", "Timer", "Reminders, recordings and power timers",
     "Erinnerungen, Aufnahmen und Einschaltzeiten", "", 0),
    (1, 1007, SUB, "", "Media", "Medien", "Files on USB storage", "Dateien auf USB-Speicher", "", 0),
    (1, 1008, SUB, "", "System", "System", "Information and system functions",
     "Informationen und Systemfunktionen", "", 0),

    (1001, 1011, SET, "menuLanguage", "Menu language", "Menüsprache", "Language of the menus",
     "Sprache der Menüs", "", 0),
    (1001, 1012, SET, "audioLanguageP1", "Audio language 1", "Tonsprache 1", "Preferred sound language",
     "Bevorzugte Tonsprache", "", 0),
    (1001, 1013, SET, "audioLanguageP2", "Audio language 2", "Tonsprache 2", "Second sound language",
     "Zweite Tonsprache", "", 0),
    (1001, 1014, SET, "audioLanguageP3", "Audio language 3", "Tonsprache 3", "Third sound language",
     "Dritte Tonsprache", "", 0),
    (1001, 1015, SET, "audioLanguageP4", "Audio language 4", "Tonsprache 4", "Fourth sound language",
     "Vierte Tonsprache", "", 0),
    (1001, 1016, SET, "subtitleLanguageP1", "Subtitle language 1", "Untertitelsprache 1",
     "Preferred subtitle language", "Bevorzugte Untertitelsprache", "", 0),
    (1001, 1017, SET, "subtitleLanguageP2", "Subtitle language 2", "Untertitelsprache 2",
     "Second subtitle language", "Zweite Untertitelsprache", "", 0),
    (1001, 1018, SET, "subtitleLanguageP3", "Subtitle language 3", "Untertitelsprache 3",
     "Third subtitle language", "Dritte Untertitelsprache", "", 0),
    (1001, 1019, SET, "subtitleLanguageP4", "Subtitle language 4", "Untertitelsprache 4",
     "Fourth subtitle language", "Vierte Untertitelsprache", "", 0),
    (1001, 1020, SET, "epgLanguageP1", "Guide language 1", "Programmführer-Sprache 1",
     "Preferred language of the guide", "Bevorzugte Sprache des Programmführers", "", 0),
    (1001, 1021, SET, "epgLanguageP2", "Guide language 2", "Programmführer-Sprache 2",
     "Second language of the guide", "Zweite Sprache des Programmführers", "", 0),
    (1001, 1022, SET, "epgLanguageP3", "Guide language 3", "Programmführer-Sprache 3",
     "Third language of the guide", "Dritte Sprache des Programmführers", "", 0),
    (1001, 1023, SET, "epgLanguageP4", "Guide language 4", "Programmführer-Sprache 4",
     "Fourth language of the guide", "Vierte Sprache des Programmführers", "", 0),
    (1001, 1024, SET, "subtitleDisplay", "Show subtitles", "Untertitel anzeigen",
     "Subtitles on or off", "Untertitel ein oder aus", "", 0),

    (1002, 1031, SET, "screenRatio", "Screen ratio", "Bildformat", "Shape of the TV screen",
     "Form des Fernsehbildschirms", "", 0),
    (1002, 1032, SET, "displayFormating", "Picture fit", "Bildanpassung", "How pictures of the other ratio are shown",
     "Darstellung von Bildern im anderen Format", "", 0),
    (1002, 1033, SET, "outputResolution", "Output resolution", "Ausgangsauflösung", "Resolution of the HDMI output",
     "Auflösung des HDMI-Ausgangs", "", 0),
    (1002, 1034, SET, "analogOutType", "Analogue output", "Analogausgang", "Signal of the SCART output",
     "Signal des SCART-Ausgangs", "", 0),
    (1002, 1035, SET, "scartWSS", "Widescreen signalling", "Breitbildsignalisierung",
     "Ratio signal on the SCART output", "Formatsignal am SCART-Ausgang", "", 0),
    (1002, 1036, SET, "audioOutput", "Digital audio", "Digitalton", "Sound on the digital output",
     "Ton am Digitalausgang", "", 0),
    (1002, 1037, SET, "audioDelay", "Audio delay", "Tonverzögerung", "Delay of the sound behind the picture",
     "Verzögerung des Tons gegenüber dem Bild", "", 0),
    (1002, 1038, SET, "OSDTransparency", "Menu transparency", "Menütransparenz", "See-through menus",
     "Durchscheinende Menüs", "", 0),
    (1002, 1039, SET, "interfaceSize", "Menu size", "Menügröße", "Size of the menus on screen",
     "Größe der Menüs auf dem Bildschirm", "", 0),
    (1002, 1040, SET, "guiDiplayTime", "Info bar time", "Anzeigedauer Infoleiste",
     "Seconds the information bar stays", "Sekunden, die die Infoleiste bleibt", "", 0),
    (1002, 1041, SET, "chLogoShading", "Logo shading", "Logo-Schattierung", "Shading behind channel logos",
     "Schattierung hinter Senderlogos", "", 0),
    (1002, 1042, SET, "channelChangeMode", "Channel change", "Senderwechsel", "Picture while the channel changes",
     "Bild während des Senderwechsels", "", 0),

    (1003, 1051, TGT, "editChannelsPanel", "Edit channel list", "Senderliste bearbeiten",
     "Choose and order your channels", "Sender auswählen und ordnen", "", 0),
    (1003, 1052, TGT, "parentChannelsPanel", "Blocked channels", "Gesperrte Sender",
     "Channels that need the PIN", "Sender, die die PIN verlangen", "", PIN),
    (1003, 1053, SET, "displayLCN", "Broadcaster numbering", "Sendernummerierung des Anbieters",
     "Number channels as the broadcaster does", "Sender wie der Anbieter nummerieren", "", 0),

    (1004, 1061, TGT, "installPanel", "Full installation", "Erstinstallation",
     "Search all channels again; the channel list is cleared", "Alle Sender neu suchen; die Senderliste wird geleert",
     "", 0),
    (1004, 1062, TGT, "automaticSearchPanel", "Search new channels", "Neue Sender suchen",
     "Add new channels to the list", "Neue Sender zur Liste hinzufügen", "", 0),
    (1004, 1063, TGT, "antennaTunePanel", *ANTENNA_PAGE,
     "Signal of one frequency", "Signal einer Frequenz", "", 0),
    (1004, 1064, TGT, "signalPanel", "Signal information", "Signalinformation",
     "Signal of the current channel", "Signal des aktuellen Senders", "", 0),
    (1004, 1065, SET, "antennaPower", "Antenna power", "Antennenspeisung", "5 V for an active antenna",
     "5 V für eine aktive Antenne", "", 0),
    (1004, 1066, SET, "chScanType", "Search for", "Suchen nach", "Which services a search keeps",
     "Welche Sender eine Suche übernimmt", "", 0),
    (1004, 1067, SET, "prefProviderName", "Preferred network", "Bevorzugtes Netz",
     "Network listed first", "Netz, das zuerst erscheint", "", 0),

    (1005, 1071, TGT, "changePwdPanel", "Change PIN", "PIN ändern", "Enter a new parental PIN",
     "Eine neue PIN eingeben", "", 0),
    (1005, 1072, SET, "parentCensorClassif", "Age rating", "Altersfreigabe", "Programmes above it need the PIN",
     "Sendungen darüber verlangen die PIN", "", 0),
    (1005, 1073, SET, "allowTimeControl", "Viewing hours", "Sehzeiten", "Allow viewing only between two times",
     "Fernsehen nur zwischen zwei Zeiten erlauben", "", 0),
    (1005, 1074, SET, "allowFromTime", "Viewing from", "Sehzeit ab", "Start of the viewing hours",
     "Beginn der Sehzeiten", "", 0),
    (1005, 1075, SET, "allowToTime", "Viewing until", "Sehzeit bis", "End of the viewing hours",
     "Ende der Sehzeiten", "", 0),

    (1006, 1081, TGT, "scheduleEditPanel", "Reminders and recordings", "Erinnerungen und Aufnahmen",
     "Pending timed tasks", "Anstehende Zeitaufträge", "", 0),
    (1006, 1082, SET, "recStartGap", "Record earlier (min)", "Früher aufnehmen (Min.)",
     "Minutes recorded before a programme", "Minuten vor einer Sendung", "", 0),
    (1006, 1083, SET, "recEndGap", "Record longer (min)", "Länger aufnehmen (Min.)",
     "Minutes recorded after a programme", "Minuten nach einer Sendung", "", 0),
    (1006, 1084, SET, "timedPowerOn", "Power-on timer", "Einschalttimer", "Switch on at a time",
     "Zu einer Zeit einschalten", "", 0),
    (1006, 1085, SET, "timedPowerOnTime", "Power-on time", "Einschaltzeit", "Time to switch on",
     "Zeit zum Einschalten", "", 0),
    (1006, 1086, SET, "timedPowerOnChannel", "Power-on channel", "Einschaltsender", "Channel after switching on",
     "Sender nach dem Einschalten", "", 0),
    (1006, 1087, SET, "timedPowerOff", "Power-off timer", "Ausschalttimer", "Switch off at a time",
     "Zu einer Zeit ausschalten", "", 0),
    (1006, 1088, SET, "timedPowerOffTime", "Power-off time", "Ausschaltzeit", "Time to switch off",
     "Zeit zum Ausschalten", "", 0),
    (1006, 1089, SET, "autoPowerOff", "Night standby", "Nachtbereitschaft", "Standby after hours without a key",
     "Bereitschaft nach Stunden ohne Taste", "", 0),

    (1007, 1091, SUB, "", *USB_STORAGE, "Pictures, music and videos",
     "Bilder, Musik und Videos", "USBDevPresent", 0),
    # The USB browser in each of its views, in the order of the PLAYER key's choice; LEFT
    # at a view's top folder comes back here for the next.
    (1091, 1093, TGT, "USBFilePanel:1", "Recordings", "Aufnahmen", "Recorded programmes",
     "Aufgenommene Sendungen", "USBDevPresent", 0),
    (1091, 1094, TGT, "USBFilePanel:4", "Music", "Musik", "MP3 files", "MP3-Dateien", "USBDevPresent", 0),
    (1091, 1095, TGT, "USBFilePanel:3", "Videos", "Videos", "Video files", "Videodateien", "USBDevPresent", 0),
    (1091, 1096, TGT, "USBFilePanel:2", "Pictures", "Bilder", "JPEG, PNG and BMP pictures",
     "JPEG-, PNG- und BMP-Bilder", "USBDevPresent", 0),
    (1007, 1092, TGT, "OrmelDebugExportPanel", "Export diagnostics", "Diagnose exportieren",
     "Copy diagnostic files to USB storage", "Diagnosedateien auf USB-Speicher kopieren", "OrmelDebugExport", 0),

    (1008, 1101, TGT, "statusPanel", *VERSION_PAGE, "Software and hardware",
     "Software und Hardware", "", 0),
    (1008, 1102, TGT, "textPanel", "About", "Über", "About this receiver", "Über diesen Empfänger", "", 0),
    (1008, 1103, SET, "restoreFactorySettings", "Factory settings", "Werkseinstellungen",
     "Restore the settings as delivered", "Einstellungen wie bei Auslieferung", "", PIN),
    (1008, 1104, SET, "rebootSystem", "Restart", "Neustart", "Restart the receiver", "Den Empfänger neu starten",
     "", 0),
]

# Texts the program names by number whose wording is settled; others get a neutral text.
KNOWN = {
    1: ("Main menu", "Hauptmenü"),
    72: ("OK: choose   LEFT: back   EXIT: close", "OK: auswählen   LINKS: zurück   EXIT: schließen"),
    71: ("Menu language", "Menüsprache"),
    77: ("Choose with UP and DOWN, confirm with OK", "Mit AUF und AB wählen, mit OK bestätigen"),
    78: ("Channel search", "Sendersuche"),
    81: ("Screen ratio", "Bildformat"),
    82: ("Picture fit", "Bildanpassung"),
    83: ("Audio language 1", "Tonsprache 1"),
    84: ("Audio language 2", "Tonsprache 2"),
    85: ("Subtitle language 1", "Untertitelsprache 1"),
    86: ("Subtitle language 2", "Untertitelsprache 2"),
    134: ("No information", "Keine Information"),
    135: ("Please wait...", "Bitte warten..."),
    156: ("Antenna power", "Antennenspeisung"),
    158: ("Guide language 1", "Programmführer-Sprache 1"),
    159: ("Guide language 2", "Programmführer-Sprache 2"),
    5: VERSION_PAGE,
    6: ("No channels found. Search again?", "Keine Sender gefunden. Erneut suchen?"),
    24: ("Audio track", "Tonspur"),
    29: ("Subtitles", "Untertitel"),
    35: ("Off", "Aus"),
    40: ("Audio output", "Tonausgang"),
    45: ("Picture: letterbox", "Bild: Letterbox"),
    46: ("Picture: pan & scan", "Bild: Pan & Scan"),
    47: ("Picture: full screen", "Bild: Vollbild"),
    50: ("Track", "Spur"),
    64: ("Search again", "Erneut suchen"),
    87: ("Searching for channels...", "Sendersuche läuft..."),
    88: ("Finish", "Fertig"),
    89: ("Searching...", "Suche läuft..."),
    90: ("Save channels", "Sender speichern"),
    92: ("Today", "Heute"),
    93: ("Tomorrow", "Morgen"),
    94: ("Monday", "Montag"),
    95: ("Tuesday", "Dienstag"),
    96: ("Wednesday", "Mittwoch"),
    97: ("Thursday", "Donnerstag"),
    98: ("Friday", "Freitag"),
    99: ("Saturday", "Samstag"),
    100: ("Sunday", "Sonntag"),
    102: ("Channels found:", "Gefundene Sender:"),
    105: ("Signal information", "Signalinformation"),
    106: (" MHz", " MHz"),  # after the digits
    107: ("Stream", "Datenstrom"),
    108: ("Signal-to-noise ratio", "Signal-Rausch-Abstand"),
    109: ("Signal strength", "Signalstärke"),
    # The figure is the reception quality the tuner derives from its bit error count:
    # 100 for no errors, so a full bar is a good signal.
    110: ("Reception quality", "Empfangsqualität"),
    111: ("Mute", "Stumm"),
    113: ("No picture and no sound: the service may be off air.",
          "Kein Bild und kein Ton: der Sender sendet eventuell nicht."),
    116: ("This service sends no picture or sound at the moment.",
          "Dieser Sender überträgt zurzeit weder Bild noch Ton."),
    117: ("Weak signal: picture and sound may break up.", "Schwaches Signal: Bild und Ton können gestört sein."),
    118: ("No signal. Please check the antenna.", "Kein Signal. Bitte Antenne prüfen."),
    119: ("This channel is scrambled and cannot be shown.", "Dieser Sender ist verschlüsselt und kann nicht gezeigt werden."),
    120: ("The channel is not available. The channel list is being updated.",
          "Der Sender ist nicht verfügbar. Die Senderliste wird aktualisiert."),
    126: ("Automatic", "Automatisch"),
    127: ("All channels", "Alle Sender"),
    128: ("My channels", "Meine Sender"),
    129: ("Provider", "Anbieter"),
    130: ("Network", "Netz"),
    136: ("OK: choose   EXIT: close", "OK: auswählen   EXIT: schließen"),
    137: ("OK: mark   RIGHT: add marked channels   EXIT: close",
          "OK: markieren   RECHTS: markierte Sender hinzufügen   EXIT: schließen"),
    138: ("OK: mark   LEFT: remove marked channels   EXIT: close",
          "OK: markieren   LINKS: markierte Sender entfernen   EXIT: schließen"),
    157: ("Antenna tuning", "Antennenausrichtung"),
    161: ("System notice", "Systemhinweis"),
    162: ("Teletext page", "Videotext-Seite"),
    163: ("Page", "Seite"),
    166: ("This channel has no teletext.", "Dieser Sender hat keinen Videotext."),
    168: ("All files", "Alle Dateien"),
    169: ("USB storage connected", "USB-Speicher angeschlossen"),
    170: ("USB storage removed", "USB-Speicher entfernt"),
    171: ("The USB storage is too small for recordings (less than 1 GB).",
          "Der USB-Speicher ist zu klein für Aufnahmen (unter 1 GB)."),
    172: ("Not enough free space on the USB storage.", "Nicht genug freier Platz auf dem USB-Speicher."),
    173: ("Playback error", "Wiedergabefehler"),
    174: ("No USB storage connected.", "Kein USB-Speicher angeschlossen."),
    175: ("Recording", "Aufnahme"),
    176: ("Time shift", "Zeitversetztes Sehen"),
    177: ("Play", "Abspielen"),
    178: ("OK", "OK"),
    179: ("Cancel", "Abbrechen"),
    180: ("Cancel", "Abbrechen"),
    181: ("The recording could not be started.", "Die Aufnahme konnte nicht gestartet werden."),
    182: ("Keep this setting", "Diese Einstellung behalten"),
    187: ("There are no radio services in the channel list.", "Die Senderliste enthält keine Radiosender."),
    188: ("No channels were found.", "Es wurden keine Sender gefunden."),
    189: ("The channel list is being updated...", "Die Senderliste wird aktualisiert..."),
    192: ("Delete", "Löschen"),
    196: ("Little space left on the USB storage, recording time left:",
          "Wenig Platz auf dem USB-Speicher, verbleibende Aufnahmezeit:"),
    197: ("Free", "Frei"),
    198: ("Size", "Größe"),
    200: ("GB", "GB"),
    201: ("MB", "MB"),
    203: ("s", "s"),
    204: ("min", "min"),
    206: ("OK: tune the chosen frequency   EXIT: close", "OK: gewählte Frequenz abstimmen   EXIT: schließen"),
    209: ("The playback was stopped.", "Die Wiedergabe wurde beendet."),
    210: ("The recording was stopped.", "Die Aufnahme wurde beendet."),
    211: ("The recording on the USB storage is damaged or incomplete.",
          "Die Aufnahme auf dem USB-Speicher ist beschädigt oder unvollständig."),
    212: ("The end of the file was reached.", "Das Ende der Datei ist erreicht."),
    213: ("The clock is not set yet. Please wait for the broadcast time.",
          "Die Uhr ist noch nicht gestellt. Bitte auf die Sendezeit warten."),
    215: ("Timers", "Timer"),
    217: ("Once", "Einmal"),
    218: ("Daily", "Täglich"),
    219: ("Weekly", "Wöchentlich"),
    220: ("Monday to Friday", "Montag bis Freitag"),
    221: ("Active", "Aktiv"),
    222: ("Inactive", "Inaktiv"),
    223: ("Save", "Speichern"),
    224: ("A timer starts now:", "Ein Timer beginnt jetzt:"),
    225: ("Switch to this channel", "Zu diesem Sender wechseln"),
    226: ("OK", "OK"),
    231: ("Recordings", "Aufnahmen"),
    232: ("Videos", "Videos"),
    233: ("Music", "Musik"),
    234: ("Pictures", "Bilder"),
    236: ("Play music", "Musik abspielen"),
    237: ("Add to the playlist", "Zur Wiedergabeliste hinzufügen"),
    239: ("Play the whole folder", "Ganzen Ordner abspielen"),
    242: ("Repeat on", "Wiederholen ein"),
    243: ("Shuffle on", "Zufallswiedergabe ein"),
    244: ("Music", "Musik"),
    247: ("kbit/s", "kbit/s"),
    248: ("kHz", "kHz"),
    259: ("OK: change   LEFT: back   EXIT: close", "OK: ändern   LINKS: zurück   EXIT: schließen"),
    260: ("Enter the new PIN", "Neue PIN eingeben"),
    261: ("Enter the new PIN again", "Neue PIN wiederholen"),
    262: ("Enter the PIN", "PIN eingeben"),
    263: ("Wrong PIN", "Falsche PIN"),
    264: ("The PIN was changed", "Die PIN wurde geändert"),
    268: ("Blocked channels", "Gesperrte Sender"),
    270: ("The USB storage is write-protected.", "Der USB-Speicher ist schreibgeschützt."),
    271: ("Show picture", "Bild anzeigen"),
    272: ("Slide show in a window", "Diashow im Fenster"),
    273: ("Slide show on the full screen", "Diashow im Vollbild"),
    274: ANTENNA_PAGE,
    275: USB_STORAGE,  # the choice of a view of a USB disk just plugged
}


def q(text):
    return "'" + str(text).replace("'", "''") + "'"


def main(argv):
    if len(argv) != 4 or argv[1] in ("-h", "--help"):
        sys.stdout.write(__doc__.split("\n\n")[1] + "\n")
        return 0 if len(argv) > 1 and argv[1] in ("-h", "--help") else 2
    referenced = [int(line.split()[0]) for line in open(argv[1], encoding="utf-8") if line.strip()]
    iso = json.load(open(argv[2], encoding="utf-8"))["639-2"]
    german = gettext.translation("iso_639-2", localedir=argv[3], languages=["de"])

    out = ["-- Shipped rows of the configuration database; written by gen_seed.py.",
           "BEGIN TRANSACTION;"]
    texts = {}

    def text(item_id, en, de):
        if item_id in texts and texts[item_id] != (en, de):
            raise SystemExit(f"gen_seed.py: text id {item_id} given twice")
        texts[item_id] = (en, de)

    for uid, name, hidden in USERS:
        out.append(f"INSERT INTO users (user,name,pass,hidden) VALUES ({uid},{q(name)},'',{hidden});")

    # Languages: one item per ISO 639-2 language, both its B and T codes.
    lang_item = {}
    for n, entry in enumerate(iso):
        item = 10000 + n
        name = entry["name"]
        text(item, name, german.gettext(name))
        # The reserved range stands for itself by its first code, which broadcasters use
        # for a programme's original language.
        codes = {entry["alpha_3"].split("-")[0]}
        if "bibliographic" in entry:
            codes.add(entry["bibliographic"])
        for code in sorted(codes):
            lang_item[code] = item
            out.append(f"INSERT INTO iso_codes (item_id,iso_code) VALUES ({item},{q(code.lower())});")
    for code in PREF_LANGS:
        if code not in lang_item:
            raise SystemExit(f"gen_seed.py: {code} is not an ISO 639-2 code")

    value_item = 3000
    for pid, name, local, values, default, entry in SETTINGS:
        out.append(f"INSERT INTO settings (prop_id,prop_name,is_local) VALUES ({pid},{q(name)},{local});")
        rows = []
        if values == "LANG":
            for idx, code in enumerate(PREF_LANGS, 1):
                rows.append((idx, 0, iso[lang_item[code] - 10000]["name"], lang_item[code], ""))
        else:
            for idx, (kind, en, de) in enumerate(values, 1):
                if kind == "text":
                    value_item += 1
                    text(value_item, en, de)
                    rows.append((idx, 0, en, value_item, ""))
                else:
                    rows.append((idx, 1, en, "NULL", ""))
        if entry:
            rows.append((1, entry[0], "", "NULL", entry[1]))
        for idx, kind, value, item, regex in rows:
            out.append("INSERT INTO setting_values (prop_id,prop_index,prop_type,prop_value,item_id,prop_regex) "
                       f"VALUES ({pid},{idx},{kind},{q(value)},{item},{q(regex)});")
        for uid, user_name, _ in USERS:
            if local:
                index, current = (1 if entry else 0), default
                if name == "userCurrentName":
                    current = "default"
            else:
                index = default
                current = str(default) if default else ""
            out.append(f"INSERT INTO configuration (user,prop_id,prop_index,current_value) "
                       f"VALUES ({uid},{pid},{index},{q(current)});")

    for position, (menu, leaf, kind, target, en, de, hen, hde, opt, pwd) in enumerate(MENU, 1):
        text(leaf, en, de)
        help_item = 2000 + (leaf - 1000)
        text(help_item, hen, hde)
        icon = ENTRY_ICONS.get(target, "") if kind == SET else ""
        out.append("INSERT INTO menu_structure (item_id,leaf_item_id,position,type_id,target_name,icon_name,"
                   "help_item_id,opt_prop_name,pwd_prop_id) VALUES "
                   f"({menu},{leaf},{position},{kind},{q(target)},{q(icon)},{help_item},{q(opt)},{pwd});")

    for item in sorted(set(referenced) | set(KNOWN)):
        if item not in KNOWN:
            raise SystemExit(f"gen_seed.py: text id {item} has no text")
        en, de = KNOWN[item]
        text(item, en, de)
    for item in sorted(texts):
        en, de = texts[item]
        out.append(f"INSERT INTO language_items (item_id,lang_code,item_text) VALUES ({item},{ENGLISH},{q(en)});")
        out.append(f"INSERT INTO language_items (item_id,lang_code,item_text) VALUES ({item},{GERMAN},{q(de)});")
    out.append("COMMIT;")
    sys.stdout.write("\n".join(out) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
