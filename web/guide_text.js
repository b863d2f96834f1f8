// The user guide, built into the program so it needs no network and always
// matches the installed version.
export const guideText = `# Selvane — User Guide

Selvane is voice dictation that runs on your own machine. Press a key, speak, and your words land in whatever application you are typing in. There is no subscription, and no audio leaves your computer unless you switch the cloud engine on.

Covers Selvane 0.1.19 on Linux (X11).

---

## Contents

1. [The two keys you need](#1-the-two-keys-you-need)
2. [The voice bar](#2-the-voice-bar)
3. [Dictation modes](#3-dictation-modes)
4. [Speech engines](#4-speech-engines)
5. [Languages](#5-languages)
6. [AI formatting](#6-ai-formatting)
7. [Spoken instructions](#7-spoken-instructions)
8. [Cleanup, dictionary and snippets](#8-cleanup-dictionary-and-snippets)
9. [Voice commands](#9-voice-commands)
10. [When text does not land](#10-when-text-does-not-land)
11. [Microphone](#11-microphone)
12. [Auto-stop on silence](#12-auto-stop-on-silence)
13. [Start at login](#13-start-at-login)
14. [Updates](#14-updates)
15. [Permissions](#15-permissions)
16. [Privacy](#16-privacy)
17. [Troubleshooting](#17-troubleshooting)

---

## 1. The two keys you need

| Key | What it does |
|---|---|
| \`Ctrl + Shift + M\` | Shows or hides the voice bar |
| \`Ctrl + M\` | Starts or stops dictating |

Both keys use **Ctrl**, on every keyboard layout. You can rebind either one under **Settings → Hotkeys → Change**; the new key works at once, without a restart. If the capture field stays on "press keys…", another application owns that combination system-wide: pick a different one.

Pressing the dictation key while the bar is hidden shows the bar and starts listening straight away.

## 2. The voice bar

The bar is small, dark and floats above your other windows. Your words appear along its top, and a thin orange audio line at the bottom follows your voice.

- Drag it anywhere; it remembers the place.
- The mic button starts and stops dictation, just like \`Ctrl + M\`.
- The ⏎ button types your last dictation into whatever you click next (see [When text does not land](#10-when-text-does-not-land)).
- × hides the bar.

Clicking the bar never takes the keyboard focus, so your text still goes to the right application.

## 3. Dictation modes

**Settings → Dictation mode** has one selector:

- **Toggle** (default): tap the key to start, tap again to stop. It also stops by itself after a couple of seconds of silence.
- **Continuous**: keeps listening; every pause types the segment spoken so far. Tap the key to stop.
- **Push to talk**: hold the key while you speak and let go to type.

[AI formatting](#6-ai-formatting) applies only when a dictation finishes completely. In continuous mode each segment is typed unformatted, because styling a fragment would give every fragment its own greeting and sign-off.

## 4. Speech engines

**Settings → Engine**. Leave it on **Auto** unless you have a reason not to.

- **Auto** (default) chooses by language and machine: English on a capable machine goes to Parakeet, English on an older or slower machine to a lighter Whisper model, and languages Parakeet cannot handle, such as Urdu and Hindi, go to Groq when you have added a key, and to the multilingual Whisper model when you have not.
- **Parakeet** is the fast local English engine: roughly 50 to 100 times faster than real time on a normal processor. It is about 650 MB to download, once.
- **Whisper** is the local multilingual engine: 74 to 142 MB depending on the model. It handles Urdu, Hindi and the rest.
- **Groq** runs in the cloud: fast and accurate, and the best choice for Urdu, but your audio goes to Groq's servers. It needs a free API key; Settings shows the three steps to get one, and you enter the key only once.
- **Fast model (tiny)** is a Whisper option: a smaller model, quicker and slightly less accurate. It is English only, because the tiny multilingual model garbled its output.

The engine choice belongs to this machine.

## 5. Languages

**Settings → Language** sits above Engine because the language drives the automatic engine choice. Around 99 languages are available, with automatic detection at the top of the list.

The local Whisper base model is mediocre at Urdu; Groq is the quality option for it.

## 6. AI formatting

AI formatting is off by default; turn it on under **Settings → AI formatting**. It rewrites your dictation to suit the application you are typing into: the same sentence becomes a proper email in your mail client, a short message in a chat app, and terse technical wording in a code editor.

Providers:

- **Ollama** (default) runs the model on your machine. It needs Ollama installed ([ollama.com](https://ollama.com)) and a model pulled with \`ollama pull llama3.2:3b\`. Settings tells you whether it can see Ollama.
- **Groq** runs in the cloud and is faster, but your text goes to Groq.

App styles are editable in Settings:

| Style | Matches |
|---|---|
| email | outlook, olk, thunderbird, gmail |
| chat | whatsapp, slack, telegram, teams, discord |
| document | winword, notion, obsidian |
| code | code, devenv |
| ticket | jira |

A match is a case-insensitive piece of the application's process name or of its window title, so webmail in a browser tab matches by its title. Applications without a style are left alone: no model call and no delay.

Your words are never lost. When Ollama is not running, the model misbehaves or anything else fails, the unformatted dictation is typed. Formatting may be skipped, but it never blocks you.

## 7. Spoken instructions

With AI formatting on, you can end a dictation with an instruction. It is applied, and removed from the text.

- "make it" / "make that" / "make this" — for example *make it formal*
- "turn it into" / "turn that into" / "turn this into" — for example *turn that into bullet points*
- "format it as" / "format that as" / "format this as" — for example *format this as an email*

Dictating "tell Sam the report is late because the data came in on Friday. Make that formal." types a formal two-line note to Sam, without the instruction.

Rules:

- The instruction must end what you said; the same words in the middle of a sentence are content.
- It must be short; a long trailing clause is content too.
- An instruction on its own, with no text before it, does nothing.
- Capitalisation does not matter.

It works in every language Selvane transcribes, including Urdu, Arabic and Persian, whose clauses end with their own comma and full stop.

## 8. Cleanup, dictionary and snippets

Cleanup is on by default and needs no setting. It removes filler words (um, uh, erm, hmm), fixes the spacing around punctuation and capitalises sentences. It never drops real words: "um" never touches "umbrella".

It also removes the sign-offs that Whisper models invent over near-silence, such as "Thank you." or "Thanks for watching.", when they are the whole dictation or a trailing sentence of their own. It never removes them mid-sentence, so a genuine "thank you for the update" survives.

**Dictionary**: one \`spoken = replacement\` pair per line, matched as whole words and regardless of case.

**Snippets**: one \`trigger = expansion\` per line; a backslash followed by n gives a line break. For example:

\`\`\`
sign off = Best regards,\\nMara
my email = mara@example.com
\`\`\`

Both save buttons report what happened: "Saved 2 ✓" means two pairs were stored, and a line without its "=" gives "Use: trigger = expansion" instead of a false success.

## 9. Voice commands

| Say | Result |
|---|---|
| "new line" / "next line" / "newline" | a line break |
| "new paragraph" / "next paragraph" | a blank line |
| "scratch that" / "delete that" | discards everything up to that point |

Spoken punctuation ("period", "comma", "colon" and the like) is not supported: these are ordinary words, and the engines already punctuate from the rhythm of your speech.

## 10. When text does not land

Dictated text is never lost: every finished dictation is remembered.

When the focus is on the desktop or a panel rather than a text box, nothing is typed. The text goes to the clipboard instead, and the bar says "not typed — click your text box, tap ⏎". Click where the text belongs and tap ⏎ on the bar. In continuous mode every piece that was not typed waits there, in order, and ⏎ types them all. Otherwise the same button repeats your last dictation anywhere.

Some windows refuse simulated typing, for example those of programs running with other rights than yours; there the clipboard is the way.

## 11. Microphone

**Settings → Microphone**: a specific input, or the system default. The list refreshes when its dropdown opens and in the background, so a USB microphone plugged in while Settings is open shows up. A saved microphone that is unplugged falls back to the system default instead of failing.

## 12. Auto-stop on silence

**Settings → Pause**, 2 seconds by default, is the silence that ends a dictation in toggle mode and breaks segments in continuous mode. 0 turns auto-stop off, so you always stop by hand. It is not used in push-to-talk, where the held key decides.

## 13. Start at login

**Settings → Start at login** is off by default. When it is on, Selvane starts minimised to the tray, so the hotkeys work from the moment you log in without a window appearing.

## 14. Updates

Selvane checks for updates when it starts, and **Settings → Check for updates** checks on demand. An available update shows its version, its release notes and "Update and restart": it downloads with a progress display, installs and relaunches. The What's new panel shows what changed in the version you are running.

This guide is the **Guide** link at the top of Settings. It opens in its own window so it can stay open beside Settings; it ships inside the program, works without internet and matches the installed version.

Linux note: Selvane updates itself when it is installed as a version folder behind a \`current\` link. Each update goes into a new folder beside the running one and the link is switched to it; the previous version is kept. A copy installed another way, for example by a package manager, is updated the same way it was installed.

## 15. Permissions

Linux asks for no grants, but two things must be in place:

- **An X11 session**: global hotkeys and typing into other applications need it. In a Wayland session Selvane runs through XWayland, where global hotkeys and paste reach only X11 applications; it says so when it starts.
- **A microphone the sound server can see**: Selvane records through PulseAudio (which PipeWire also serves); without one there is no audio at all.

Settings shows a permissions card with the current state wherever a system needs grants. Selvane's packages are not signed by a distribution; the separate testers' notes explain how to install them.

## 16. Privacy

By default your voice never leaves your machine: recording, transcription, cleanup and formatting all run locally. Two things send data out, and both are off unless you turn them on:

- the **Groq** speech engine: your audio goes to Groq;
- the **Groq** formatting provider: the transcribed text goes to Groq.

Your Groq key stays on your machine only, in your desktop's protected keyring. It is never shipped with the program or synced anywhere.

Dictated text is not shown in Selvane's own window; it goes only to the bar and to the application you are typing into.

## 17. Troubleshooting

**Hotkeys do nothing.** Another application, or a second running copy of Selvane, holds the combination, and only one program can register a global hotkey. Quit the extra copy, or rebind the key.

**Text goes into the wrong place, or into the bar itself.** Fixed in 0.1.12: update.

**Nothing typed, and the bar says "not typed".** Working as designed: see [When text does not land](#10-when-text-does-not-land). Click a text box and tap ⏎.

**Dictation works but nothing gets typed.** Check that you are in an X11 session: under Wayland, paste reaches only X11 applications.

**Transcription is slow.** Check Engine: on an older processor Parakeet can be the slow choice, which Auto avoids but a manual choice overrides. With Whisper, try Fast model (tiny).

**Urdu output is poor.** That is expected from the local base model: use Groq.

**AI formatting does nothing.** Check, in order: that it is on, that the application you type into is mapped to a style, and that Ollama is running with the model pulled, as the Settings status row tells.

**First dictation after install takes ages.** The model is downloading, 74 MB to 650 MB depending on the engine, with progress in Settings, once only.

---

Anything that behaves differently from this guide is a fault: please report it.
`;
