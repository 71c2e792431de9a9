// Command-line reading lives here.
